/*
 * Checks that two threads get the same non-null object from instance() and that both notifications
 * can be called on it.
 */
#include "base/malloc_extension.h"

#include <thread>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(MallocExtensionTest, OneProcessWideObjectIgnoringNotifications) {
  MallocExtension* extension = MallocExtension::instance();
  ASSERT_NE(extension, nullptr);
  MallocExtension* from_other_thread = nullptr;
  // Joining at once orders the thread's write before the comparison, so a plain pointer suffices.
  std::thread([&] { from_other_thread = MallocExtension::instance(); }).join();
  EXPECT_EQ(from_other_thread, extension);
  extension->MarkThreadIdle();
  extension->MarkThreadBusy();
}

}  // namespace
}  // namespace base
