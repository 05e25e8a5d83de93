// Preloaded into the armhf JVM while it runs under qemu-arm (the JVM tests of
// the ARM build); never part of a deliverable.
//
// The JVM lists folders with the 32-bit readdir(). glibc builds that on
// getdents64 and fails with EOVERFLOW when an entry's inode number or
// directory offset does not fit in 32 bits. A 32-bit process on an ARM kernel
// is handed 32-bit directory offsets, but under qemu-user the host kernel
// serves a 64-bit process, so every listing of a folder on ext4 fails. This
// readdir answers from readdir64 and narrows both fields: the JVM reads only
// d_name and d_type, and never seeks in a directory stream.

// The 32-bit struct dirent and readdir are wanted here, whatever the build's
// flags say.
#undef _FILE_OFFSET_BITS
#define _LARGEFILE64_SOURCE 1

#include <dirent.h>
#include <stddef.h>
#include <string.h>

__attribute__((visibility("default"))) struct dirent* readdir(DIR* dir) {
  // Valid until this thread's next call, which is all the JVM needs: it
  // copies each name before reading the next entry.
  static __thread struct dirent entry;
  struct dirent64* wide = readdir64(dir);
  if (wide == NULL) return NULL;
  entry.d_ino = (__ino_t)wide->d_ino;
  entry.d_off = (__off_t)wide->d_off;
  entry.d_reclen = sizeof(entry);
  entry.d_type = wide->d_type;
  // d_name holds at most NAME_MAX bytes and the terminator in both layouts.
  memcpy(entry.d_name, wide->d_name, strlen(wide->d_name) + 1);
  return &entry;
}
