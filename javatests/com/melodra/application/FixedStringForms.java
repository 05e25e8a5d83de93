package com.melodra.application;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.Map;
import java.util.regex.Pattern;

/**
 * The form and length of each fixed string, and the build's settings file.
 * Checks report element indices only: the values are secrets and are never
 * printed.
 */
public final class FixedStringForms {
  public static final int COUNT = 19;
  public static final int APPLICATION_ID = 11;
  public static final int CLIENT_ID = 18;

  private static final String HEX16 = "[0-9a-f]{16}";
  private static final String HEX32 = "[0-9a-f]{32}";

  private static final Pattern[] FORMS = {
    Pattern.compile(HEX32),
    Pattern.compile(HEX32),
    base64(54),
    base64(55),
    base64(60),
    base64(97),
    base64(78),
    base64(48),
    Pattern.compile(HEX16),
    Pattern.compile(HEX16),
    Pattern.compile(HEX32),
    Pattern.compile("melodra\\.android\\.app\\.id-" + HEX16 + "-" + HEX16 + "-V7"),
    Pattern.compile(HEX16),
    Pattern.compile("[\\x21-\\x7e]{15}"),
    Pattern.compile("[a-z0-9]{10}-signup"),
    Pattern.compile(HEX32),
    Pattern.compile("[a-z0-9]{10}-signin"),
    Pattern.compile(HEX32),
    Pattern.compile("[a-z0-9]{10}"),
  };

  private FixedStringForms() {}

  private static Pattern base64(int length) {
    return Pattern.compile("[A-Za-z0-9+/=]{" + length + "}");
  }

  /** Whether element {@code index} has its fixed form and length. */
  public static boolean wellFormed(int index, String value) {
    return value != null && FORMS[index].matcher(value).matches();
  }

  /** Reads the INDEX=VALUE settings file the library was built from. */
  public static Map<Integer, String> readSettings(Path path) throws IOException {
    Map<Integer, String> values = new HashMap<>();
    for (String line : Files.readAllLines(path, StandardCharsets.US_ASCII)) {
      if (line.isEmpty() || line.startsWith("#")) {
        continue;
      }
      int separator = line.indexOf('=');
      values.put(Integer.parseInt(line.substring(0, separator)), line.substring(separator + 1));
    }
    return values;
  }
}
