package com.melodra.application;

/** The application class whose native hands out the fixed configuration strings. */
public class MelodraApplication {
  static {
    System.loadLibrary("panelfx");
  }

  /** Returns a new array of the 19 fixed strings, by position. */
  public native String[] stringFromMethod();
}
