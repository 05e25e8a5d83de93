package com.kestrane.tovra;

/** The operator service whose natives drive the display manager and the modem. */
public class TovraServiceImpl {
  static {
    System.loadLibrary("tovra_native");
  }

  /** Freezes the screen: 0 on success, -1 on failure. */
  public native int freezeFrame();

  /** Unfreezes the screen: 0 on success, -1 on failure. */
  public native int unfreezeFrame();

  /** Puts the modem into deep-flight mode: 0 on success, -1 on failure. */
  public native int qlriEnterDeepFlight();

  /** Takes the modem out of deep-flight mode: 0 on success, -1 on failure. */
  public native int qlriLeaveDeepFlight();
}
