// Names of the Java runtime's private members that natives read, where the
// device's runtime and the host's JDK differ.

#ifndef PLATFORM_JAVA_IO_H_
#define PLATFORM_JAVA_IO_H_

namespace platform {

// The int field of java.io.FileDescriptor that holds the descriptor.
#ifdef __ANDROID__
inline constexpr char kFileDescriptorIntField[] = "descriptor";
#else
inline constexpr char kFileDescriptorIntField[] = "fd";
#endif

}  // namespace platform

#endif  // PLATFORM_JAVA_IO_H_
