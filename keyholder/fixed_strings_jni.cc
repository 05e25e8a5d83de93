// libpanelfx: hands the application its fixed configuration strings.
//
// The values are compiled in from the build's settings file (see
// fixed_strings.conf); this file never logs and keeps no state.

#include <jni.h>

#include "keyholder/fixed_strings.inc"

extern "C" JNIEXPORT jobjectArray JNICALL
Java_com_melodra_application_MelodraApplication_stringFromMethod(JNIEnv* env,
                                                                 jobject) {
  // On any failed JNI call the JVM has an exception pending; returning null
  // lets it surface in the caller instead of touching a null reference.
  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) return nullptr;
  jobjectArray result =
      env->NewObjectArray(kFixedStringCount, string_class, nullptr);
  env->DeleteLocalRef(string_class);
  if (result == nullptr) return nullptr;
  for (int i = 0; i < kFixedStringCount; ++i) {
    jstring element = env->NewStringUTF(kFixedStrings[i]);
    if (element == nullptr) {
      env->DeleteLocalRef(result);
      return nullptr;
    }
    env->SetObjectArrayElement(result, i, element);
    env->DeleteLocalRef(element);
  }
  return result;
}
