package typing;

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.EOFException;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.List;
import keyboard.decoder.KeyboardLanguageParamsOuterClass.KeyboardLanguageParams;
import keyboard.decoder.TouchPoints.TouchData;
import keyboard.decoder.TouchPoints.TouchPoint;

/**
 * The typing evaluation's row through a real JVM: a process of its own that
 * types what typing_eval sends through {@link JniTypingDriver} and answers
 * the candidates. typing_eval cannot host the JVM itself: it links the
 * runtime statically, and the library's full protobuf schemas would then be
 * registered twice in one process, which protobuf refuses.
 *
 * <p>Standard input is a socket: requests arrive on it and answers leave on
 * it. Standard output is not used for answers, as the JVM prints its own
 * warnings there; whatever Java code prints there goes to standard error. A
 * request is one
 * opcode byte followed by the opcode's fields, each a 4-byte big-endian
 * length and that many bytes:
 *
 * <ul>
 *   <li>'C' layout, KeyboardLanguageParams, model path, locale: a new decoder
 *       of that language with that model; answers no string when it loaded,
 *       else one saying why not
 *   <li>'S' text before the cursor: a word starts in a field holding it;
 *       answers no string
 *   <li>'T' TouchData holding the DOWN points of new taps: a key press of
 *       each, then one decode request (none: the decode request alone; in an
 *       empty composing region it answers the next words)
 *   <li>'G' TouchData, a gesture: one decode request
 *   <li>'F' no fields: answers one string, the field's whole text as the
 *       library keeps it
 * </ul>
 *
 * An answer is a 4-byte big-endian count and that many strings, each a
 * length and its UTF-8 bytes: the candidates as {@link JniTypingDriver}
 * reads them. The end of the input ends the process.
 *
 * <p>Usage: {@code java -Djava.library.path=LIBS -cp CLASSES typing.JniTypingServer CRASH_DIR}
 */
public final class JniTypingServer {
  private JniTypingServer() {}

  private static byte[] field(DataInputStream in) throws IOException {
    int length = in.readInt();
    if (length < 0) {
      throw new IOException("negative field length " + length);
    }
    byte[] bytes = new byte[length];
    in.readFully(bytes);
    return bytes;
  }

  private static String text(DataInputStream in) throws IOException {
    return new String(field(in), StandardCharsets.UTF_8);
  }

  private static void answer(DataOutputStream out, List<String> strings) throws IOException {
    out.writeInt(strings.size());
    for (String string : strings) {
      byte[] bytes = string.getBytes(StandardCharsets.UTF_8);
      out.writeInt(bytes.length);
      out.write(bytes);
    }
    out.flush();
  }

  public static void main(String[] args) throws IOException {
    if (args.length != 1) {
      System.err.println("usage: typing.JniTypingServer CRASH_DIR");
      System.exit(2);
    }
    DataOutputStream out =
        new DataOutputStream(new BufferedOutputStream(new FileOutputStream(FileDescriptor.in)));
    System.setOut(new PrintStream(new FileOutputStream(FileDescriptor.err), true));
    DataInputStream in =
        new DataInputStream(new BufferedInputStream(new FileInputStream(FileDescriptor.in)));
    JniTypingDriver.init(args[0]);
    JniTypingDriver driver = new JniTypingDriver();
    while (true) {
      int opcode;
      try {
        opcode = in.readUnsignedByte();
      } catch (EOFException end) {
        return;
      }
      switch (opcode) {
        case 'C':
          {
            byte[] layout = field(in);
            KeyboardLanguageParams language = KeyboardLanguageParams.parseFrom(field(in));
            String model = text(in);
            String locale = text(in);
            driver.createDecoder(layout, language);
            answer(
                out,
                driver.loadModel(model, locale)
                    ? Collections.emptyList()
                    : List.of("the natives cannot load " + model));
            break;
          }
        case 'S':
          driver.startField(text(in));
          answer(out, Collections.emptyList());
          break;
        case 'T':
          for (TouchPoint down : TouchData.parseFrom(field(in)).getTouchPointsList()) {
            driver.press(down);
          }
          answer(out, driver.decodeWithoutTouches());
          break;
        case 'G':
          answer(out, driver.type(TouchData.parseFrom(field(in))));
          break;
        case 'F':
          answer(out, List.of(JniTypingDriver.fieldText()));
          break;
        default:
          throw new IOException("unknown request " + opcode);
      }
    }
  }
}
