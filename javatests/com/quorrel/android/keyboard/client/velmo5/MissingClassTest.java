package com.quorrel.android.keyboard.client.velmo5;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Method;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.Test;

/**
 * An application without the language identifier class: the library's
 * classes are loaded by a loader that cannot find it, so initialisation
 * registers the decoder and user-model natives and then fails. Needs a JVM of
 * its own, since a native library binds to the first loader that loads it.
 */
class MissingClassTest {
  private static final String PACKAGE = "com.quorrel.android.keyboard.client.velmo5.";

  /** Loads the library's classes itself, and finds no language identifier. */
  private static final class LoaderWithoutIdentifier extends ClassLoader {
    private final ClassLoader source;

    LoaderWithoutIdentifier(ClassLoader source) {
      super(source.getParent());
      this.source = source;
    }

    @Override
    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
      if (!name.startsWith(PACKAGE) || name.contains("Test")) {
        return super.loadClass(name, resolve);
      }
      if (name.equals(PACKAGE + "LanguageIdentifier")) {
        throw new ClassNotFoundException(name);
      }
      synchronized (getClassLoadingLock(name)) {
        Class<?> loaded = findLoadedClass(name);
        if (loaded == null) {
          String file = name.replace('.', '/') + ".class";
          URL url = source.getResource(file);
          if (url == null) {
            throw new ClassNotFoundException(name);
          }
          try (var in = url.openStream()) {
            byte[] code = in.readAllBytes();
            loaded = defineClass(name, code, 0, code.length);
          } catch (java.io.IOException e) {
            throw new ClassNotFoundException(name, e);
          }
        }
        return loaded;
      }
    }
  }

  @Test
  void initFailsCleanlyAndTheRegisteredNativesAnswerEmpty() throws Exception {
    ClassLoader loader = new LoaderWithoutIdentifier(MissingClassTest.class.getClassLoader());
    Class<?> jniUtil = Class.forName(PACKAGE + "JniUtil", true, loader);
    Method init = jniUtil.getMethod("init", byte[].class);
    // 0, and no exception left pending (it would surface here).
    assertEquals(0, init.invoke(null, (Object) "/nonexistent".getBytes(StandardCharsets.UTF_8)));
    assertThrows(ClassNotFoundException.class,
        () -> Class.forName(PACKAGE + "LanguageIdentifier", false, loader));

    // The decoder natives were registered before the failure; with no
    // registry they answer as with no decoder.
    Class<?> decoder = Class.forName(PACKAGE + "Decoder", true, loader);
    byte[] decoded = (byte[]) decoder.getMethod("decodeNative", byte[].class)
        .invoke(null, (Object) new byte[0]);
    assertEquals(0, decoded.length);
    assertEquals(0L, decoder.getMethod("createOrResetDecoderNative", byte[].class)
        .invoke(null, (Object) new byte[0]));
    assertEquals(0, ((byte[]) decoder.getMethod("getDebugStateNative").invoke(null)).length);
    assertEquals(false, decoder.getMethod("flushPersonalizedDataToDiskNative").invoke(null));
    Class<?> dynamicLm = Class.forName(PACKAGE + "DynamicLm", true, loader);
    assertEquals(false, dynamicLm.getMethod("openDynamicLmNative", byte[].class)
        .invoke(null, (Object) new byte[0]));

    // Metrics stayed off: the metrics native logs and keeps waiting.
    Method metrics = decoder.getMethod("getMetricsInfoBlockingNative");
    Thread waiter = new Thread(() -> {
      try {
        metrics.invoke(null);
      } catch (ReflectiveOperationException e) {
        throw new AssertionError(e);
      }
    });
    waiter.setDaemon(true);
    waiter.start();
    waiter.join(300);
    assertTrue(waiter.isAlive());
  }
}
