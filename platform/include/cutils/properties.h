// Android's system-property interface, as the operator tools call it.
//
// Outside Android the store is a directory with one file per key, taken from
// the environment variable NATIVE_PROPERTY_ROOT (see platform/properties.cc);
// without it every key is unset and nothing can be set.

#ifndef PLATFORM_INCLUDE_CUTILS_PROPERTIES_H_
#define PLATFORM_INCLUDE_CUTILS_PROPERTIES_H_

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` (at most PROPERTY_VALUE_MAX - 1 bytes and a
// terminator) into `value`, which must hold PROPERTY_VALUE_MAX bytes. An unset
// or empty property yields `default_value` (truncated the same way), or the
// empty text when that is null. Returns the length of what was copied.
int property_get(const char* key, char* value, const char* default_value);

// Sets `key` to `value` (null means empty). Returns 0 on success and a
// negative value when the key is malformed, the value is PROPERTY_VALUE_MAX
// bytes or longer, or the store cannot be written.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_INCLUDE_CUTILS_PROPERTIES_H_
