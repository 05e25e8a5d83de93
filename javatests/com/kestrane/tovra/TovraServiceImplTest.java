package com.kestrane.tovra;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.function.Predicate;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The natives against simulated drivers. The test runs with NATIVE_DEVICE_ROOT naming a folder
 * where the simulator (system property tovra.simulator) serves the devices.
 */
class TovraServiceImplTest {
  private static final String DISPLAY = "/dev/ksv_disp_mgr";
  private static final String MODEM = "/dev/qlri_ioctl4";
  private static final int EIO = 5;

  private static Process simulator;
  private static BufferedReader answers;
  private static Writer commands;

  private final TovraServiceImpl service = new TovraServiceImpl();

  @BeforeAll
  static void startSimulator() throws IOException {
    Path root = Path.of(System.getenv("NATIVE_DEVICE_ROOT"));
    Files.createDirectories(root);
    simulator =
        new ProcessBuilder(System.getProperty("tovra.simulator"), "serve-operator", root.toString())
            .redirectError(ProcessBuilder.Redirect.INHERIT)
            .start();
    answers =
        new BufferedReader(
            new InputStreamReader(simulator.getInputStream(), StandardCharsets.UTF_8));
    commands = new OutputStreamWriter(simulator.getOutputStream(), StandardCharsets.UTF_8);
    assertEquals("ready", answers.readLine());
  }

  @AfterAll
  static void stopSimulator() throws Exception {
    commands.close();
    simulator.waitFor();
  }

  private static String send(String command) throws IOException {
    commands.write(command + "\n");
    commands.flush();
    return answers.readLine();
  }

  private static void setResult(String device, int result) throws IOException {
    assertEquals("ok", send("result " + device + " " + result));
  }

  /** Waits (a bounded time) until the device's state line satisfies {@code done}. */
  private static String awaitState(String device, Predicate<String> done) throws Exception {
    String state = send("state " + device);
    for (int i = 0; i < 1000 && !done.test(state); i++) {
      Thread.sleep(10);
      state = send("state " + device);
    }
    return state;
  }

  private static int field(String state, String name) {
    String[] words = state.split(" ");
    for (int i = 0; i + 1 < words.length; i++) {
      if (words[i].equals(name)) {
        return Integer.parseInt(words[i + 1]);
      }
    }
    throw new AssertionError("no " + name + " in " + state);
  }

  private static String last(String state) {
    return state.substring(state.indexOf(" last ") + 6);
  }

  /**
   * Open socket descriptors of this process: the simulated devices are sockets, while the JVM's
   * own descriptors (jars, pipes to the simulator, the listing itself) are not, and the JVM may
   * open or close those at any time.
   */
  private static long openSockets() throws IOException {
    try (Stream<Path> entries = Files.list(Path.of("/proc/self/fd"))) {
      return entries.filter(TovraServiceImplTest::isSocket).count();
    }
  }

  private static boolean isSocket(Path descriptor) {
    try {
      return Files.readSymbolicLink(descriptor).toString().startsWith("socket:");
    } catch (IOException e) {
      return false;  // closed since it was listed
    }
  }

  /** The display descriptor outlives calls: a failing request closes one kept earlier. */
  @BeforeEach
  void startFromAClosedDisplay() throws Exception {
    setResult(DISPLAY, -EIO);
    service.freezeFrame();
    setResult(DISPLAY, 0);
    setResult(MODEM, 0);
    awaitState(DISPLAY, s -> field(s, "opens") == field(s, "closes"));
  }

  @Test
  void displayTreatsZeroOrMoreAsSuccess() throws Exception {
    int[][] cases = {{0, 0}, {1, 0}, {7, 0}, {-EIO, -1}};
    for (int[] c : cases) {
      setResult(DISPLAY, c[0]);
      assertEquals(c[1], service.freezeFrame(), "freeze with driver result " + c[0]);
      assertEquals("0x40044fdf 1", last(send("state " + DISPLAY)));
      assertEquals(c[1], service.unfreezeFrame(), "unfreeze with driver result " + c[0]);
      assertEquals("0x40044fdf 0", last(send("state " + DISPLAY)));
    }
  }

  @Test
  void modemTreatsAnythingButZeroAsFailure() throws Exception {
    int[][] cases = {{0, 0}, {1, -1}, {-EIO, -1}};
    for (int[] c : cases) {
      setResult(MODEM, c[0]);
      assertEquals(c[1], service.qlriEnterDeepFlight(), "enter with driver result " + c[0]);
      assertEquals("0x430e 0", last(send("state " + MODEM)));
      assertEquals(c[1], service.qlriLeaveDeepFlight(), "leave with driver result " + c[0]);
      assertEquals("0x430f 0", last(send("state " + MODEM)));
    }
    // The modem device is closed after every call.
    String state = awaitState(MODEM, s -> field(s, "opens") == field(s, "closes"));
    assertEquals(field(state, "opens"), field(state, "closes"), state);
  }

  @Test
  void missingDevicesFail() throws Exception {
    assertEquals("ok", send("remove " + DISPLAY));
    assertEquals("ok", send("remove " + MODEM));
    try {
      assertEquals(-1, service.freezeFrame());
      assertEquals(-1, service.unfreezeFrame());
      assertEquals(-1, service.qlriEnterDeepFlight());
      assertEquals(-1, service.qlriLeaveDeepFlight());
    } finally {
      assertEquals("ok", send("add " + DISPLAY));
      assertEquals("ok", send("add " + MODEM));
    }
    assertEquals(0, service.freezeFrame());
    assertEquals(0, service.qlriEnterDeepFlight());
  }

  @Test
  void repeatedFreezesKeepTheDescriptorCountFlat() throws Exception {
    assertEquals(0, service.freezeFrame());
    int opens = field(send("state " + DISPLAY), "opens");
    long before = openSockets();
    assertTrue(before >= 1, "the kept display descriptor is a socket");
    for (int i = 0; i < 200; i++) {
      assertEquals(0, service.unfreezeFrame());
      assertEquals(0, service.freezeFrame());
    }
    assertEquals(before, openSockets());
    String state = send("state " + DISPLAY);
    assertEquals(opens, field(state, "opens"), state);
    assertTrue(field(state, "opens") - field(state, "closes") == 1, state);
  }
}
