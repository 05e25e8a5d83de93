// libtovra_native: the natives of com.kestrane.tovra.TovraServiceImpl, bound
// by their exported names.

#include <jni.h>

#include "operator/tovra_native.h"

extern "C" {

// The Java runtime looks these functions up by package, class and method name, so a rename on
// either side breaks the binding. The environment and object arguments go unused, and the results
// reach Java unchanged as 0 or -1.
JNIEXPORT jint JNICALL Java_com_kestrane_tovra_TovraServiceImpl_freezeFrame(JNIEnv*, jobject) {
  return tovra::FreezeFrame();
}

JNIEXPORT jint JNICALL Java_com_kestrane_tovra_TovraServiceImpl_unfreezeFrame(JNIEnv*,
                                                                              jobject) {
  return tovra::UnfreezeFrame();
}

JNIEXPORT jint JNICALL
Java_com_kestrane_tovra_TovraServiceImpl_qlriEnterDeepFlight(JNIEnv*, jobject) {
  return tovra::qlri_enter_deep_flight();
}

JNIEXPORT jint JNICALL
Java_com_kestrane_tovra_TovraServiceImpl_qlriLeaveDeepFlight(JNIEnv*, jobject) {
  return tovra::qlri_leave_deep_flight();
}

}  // extern "C"
