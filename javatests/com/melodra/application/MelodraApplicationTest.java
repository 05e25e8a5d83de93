package com.melodra.application;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.Map;
import org.junit.jupiter.api.Test;

// Failure messages name element indices, never values: the strings are secrets.
class MelodraApplicationTest {
  private final MelodraApplication application = new MelodraApplication();

  @Test
  void everyElementHasItsFormAndLength() {
    String[] strings = application.stringFromMethod();
    assertEquals(FixedStringForms.COUNT, strings.length);
    for (int i = 0; i < strings.length; i++) {
      assertTrue(FixedStringForms.wellFormed(i, strings[i]), "element " + i + " is malformed");
    }
  }

  @Test
  void elementsEqualTheBuildSettings() throws Exception {
    Map<Integer, String> settings =
        FixedStringForms.readSettings(Path.of(System.getProperty("panelfx.settings")));
    String[] strings = application.stringFromMethod();
    for (int i = 0; i < FixedStringForms.COUNT; i++) {
      assertTrue(settings.get(i).equals(strings[i]), "element " + i + " differs from the settings");
    }
  }

  @Test
  void twoCallsGiveDistinctArraysWithEqualContents() {
    String[] first = application.stringFromMethod();
    String[] second = application.stringFromMethod();
    assertNotSame(first, second);
    for (int i = 0; i < first.length; i++) {
      assertTrue(first[i].equals(second[i]), "element " + i + " differs between calls");
    }
  }

  @Test
  void signUpAndSignInDeriveFromTheClientIdentifier() {
    String[] strings = application.stringFromMethod();
    String client = strings[FixedStringForms.CLIENT_ID];
    assertTrue(strings[14].equals(client + "-signup"), "element 14");
    assertTrue(strings[16].equals(client + "-signin"), "element 16");
  }
}
