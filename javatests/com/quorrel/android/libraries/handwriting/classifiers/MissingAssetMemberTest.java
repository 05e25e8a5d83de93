package com.quorrel.android.libraries.handwriting.classifiers;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.FileDescriptor;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.Test;

/**
 * A platform whose asset descriptor class lacks getFileDescriptor: the
 * initialiser from an asset descriptor answers 0 with NoSuchMethodError
 * pending, and the process goes on. Needs a JVM of its own, since the
 * library binds to the first class loader that loads it.
 */
class MissingAssetMemberTest {
  private static final String PACKAGE = "com.quorrel.android.libraries.handwriting.classifiers.";
  private static final String ASSET_CLASS = "android.content.res.AssetFileDescriptor";

  /**
   * Loads the recognizer's classes itself, and an asset descriptor whose
   * getFileDescriptor is renamed (a name of the same length, so the class
   * file stays valid).
   */
  private static final class LoaderWithoutMember extends ClassLoader {
    private final ClassLoader source;

    LoaderWithoutMember(ClassLoader source) {
      super(source.getParent());
      this.source = source;
    }

    @Override
    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
      boolean own = name.startsWith(PACKAGE) && !name.contains("Test");
      if (!own && !name.equals(ASSET_CLASS)) {
        return super.loadClass(name, resolve);
      }
      synchronized (getClassLoadingLock(name)) {
        Class<?> loaded = findLoadedClass(name);
        if (loaded == null) {
          byte[] code = read(name);
          if (name.equals(ASSET_CLASS)) {
            rename(code, "getFileDescriptor", "getFileDescriptoX");
          }
          loaded = defineClass(name, code, 0, code.length);
        }
        return loaded;
      }
    }

    private byte[] read(String name) throws ClassNotFoundException {
      URL url = source.getResource(name.replace('.', '/') + ".class");
      if (url == null) {
        throw new ClassNotFoundException(name);
      }
      try (InputStream in = url.openStream()) {
        return in.readAllBytes();
      } catch (IOException e) {
        throw new ClassNotFoundException(name, e);
      }
    }

    private static void rename(byte[] code, String from, String to) {
      byte[] a = from.getBytes(StandardCharsets.US_ASCII);
      byte[] b = to.getBytes(StandardCharsets.US_ASCII);
      int renamed = 0;
      for (int i = 0; i + a.length <= code.length; ++i) {
        boolean match = true;
        for (int k = 0; k < a.length && match; ++k) {
          match = code[i + k] == a[k];
        }
        if (match) {
          System.arraycopy(b, 0, code, i, b.length);
          ++renamed;
        }
      }
      assertTrue(renamed > 0, "the stub class no longer names " + from);
    }
  }

  @Test
  void theInitialiserAnswersZeroWithTheErrorPending() throws Exception {
    ClassLoader loader = new LoaderWithoutMember(MissingAssetMemberTest.class.getClassLoader());
    Class<?> jni = Class.forName(PACKAGE + "SingleCharRecognizerJNI", true, loader);
    Class<?> asset = Class.forName(ASSET_CLASS, true, loader);
    assertThrows(NoSuchMethodException.class, () -> asset.getMethod("getFileDescriptor"));
    Object descriptor =
        asset.getConstructor(FileDescriptor.class, long.class, long.class)
            .newInstance(FileDescriptor.in, 0L, 16L);
    Method init = jni.getMethod("initJNIFromAssetFileDescriptor", asset, long.class, long.class);
    InvocationTargetException thrown =
        assertThrows(InvocationTargetException.class, () -> init.invoke(null, descriptor, 0L, 16L));
    assertTrue(thrown.getCause() instanceof NoSuchMethodError, thrown.getCause().toString());

    // The library is still usable: a bundle file that does not exist gives 0, with nothing pending.
    assertEquals(0L, jni.getMethod("initJNIFromFile", String.class).invoke(null, "/nonexistent"));
  }
}
