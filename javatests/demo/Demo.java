package demo;

import com.melodra.application.FixedStringForms;
import com.melodra.application.MelodraApplication;

/** What the deliverables can do, shown through their real entry points. */
public final class Demo {
  private Demo() {}

  public static void main(String[] args) {
    int failures = 0;
    failures += keyHolder();
    if (failures != 0) {
      System.out.println("demo: " + failures + " part(s) failed");
      System.exit(1);
    }
  }

  /** libpanelfx: the application's fixed strings; only non-secret ones are named. */
  private static int keyHolder() {
    System.out.println("== libpanelfx: MelodraApplication.stringFromMethod()");
    String[] strings = new MelodraApplication().stringFromMethod();
    int wellFormed = 0;
    for (int i = 0; i < strings.length; i++) {
      if (FixedStringForms.wellFormed(i, strings[i])) {
        wellFormed++;
      } else {
        System.out.println("   element " + i + " is malformed");
      }
    }
    System.out.println("   " + wellFormed + " of " + strings.length + " elements well-formed");
    System.out.println("   application identifier: " + strings[FixedStringForms.APPLICATION_ID]);
    System.out.println("   client identifier:      " + strings[FixedStringForms.CLIENT_ID]);
    System.out.println("   (the other elements are secrets and are not shown)");
    return wellFormed == FixedStringForms.COUNT && strings.length == FixedStringForms.COUNT ? 0 : 1;
  }
}
