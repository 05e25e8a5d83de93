package typing;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;
import keyboard.decoder.Keyboard.KeyboardLayout;
import keyboard.decoder.TouchPoints.TouchAction;
import keyboard.decoder.TouchPoints.TouchData;
import keyboard.decoder.TouchPoints.TouchPoint;
import org.junit.jupiter.api.Test;

/** Reads a sample file written by the C++ simulator (the path comes from the build). */
class SampleFileReaderTest {
  private static final String PATH = System.getProperty("typing.samples");

  @Test
  void readsTheCppFileAndReserializesEachTouchDataToTheSameBytes() throws IOException {
    SampleFileReader file = SampleFileReader.read(PATH);
    assertEquals("qwerty-en", file.header().getLayoutName());
    assertEquals(7, file.header().getSeed());
    KeyboardLayout layout = KeyboardLayout.parseFrom(file.header().getLayout());
    assertEquals(1080f, layout.getKeyboardWidth());
    assertArrayEquals(file.header().getLayout().toByteArray(), layout.toByteArray());

    int gestures = 0;
    assertTrue(file.samples().size() > 20);
    for (TypingSamples.Sample sample : file.samples()) {
      byte[] bytes = sample.getTouchData().toByteArray();
      TouchData touchData = TouchData.parseFrom(bytes);
      assertArrayEquals(bytes, touchData.toByteArray(), sample.getTarget());
      assertTrue(touchData.getTouchPointsCount() > 0);
      if (sample.getKind() == TypingSamples.InputKind.GESTURE) {
        ++gestures;
        assertTrue(touchData.getIsGesture());
        TouchPoint last = touchData.getTouchPoints(touchData.getTouchPointsCount() - 1);
        assertEquals(TouchAction.UP, last.getAction());
      } else {
        assertEquals(2 * sample.getTypedKeysCount(), touchData.getTouchPointsCount());
      }
    }
    assertTrue(gestures > 0);
  }

  @Test
  void damagedFilesThrow() throws IOException {
    byte[] bytes = Files.readAllBytes(Paths.get(PATH));
    assertThrows(
        IOException.class, () -> SampleFileReader.read(new ByteArrayInputStream(new byte[0])));
    byte[] cut = Arrays.copyOf(bytes, bytes.length - 3);
    assertThrows(IOException.class, () -> SampleFileReader.read(new ByteArrayInputStream(cut)));
  }
}
