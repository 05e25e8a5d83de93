package android.content.res;

import java.io.FileDescriptor;

/**
 * Test-only stand-in for the platform class of the same name: an open file
 * and the region of it that holds an asset. The handwriting natives call
 * only {@link #getFileDescriptor}.
 */
public final class AssetFileDescriptor {
  private final FileDescriptor fd;
  private final long startOffset;
  private final long length;

  public AssetFileDescriptor(FileDescriptor fd, long startOffset, long length) {
    this.fd = fd;
    this.startOffset = startOffset;
    this.length = length;
  }

  public FileDescriptor getFileDescriptor() {
    return fd;
  }

  public long getStartOffset() {
    return startOffset;
  }

  public long getLength() {
    return length;
  }
}
