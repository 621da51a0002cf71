#include <gtest/gtest.h>

#include <atomic>

#include "platform/autostart.h"
#include "platform/single_instance.h"
#include "support/harness.h"

namespace qvx {

namespace stdfs = std::filesystem;
using testing::Harness;
using testing::TempDir;

TEST(SingleInstance, SecondStartHandsOverToTheFirst) {
  TempDir dir;
  const stdfs::path config = dir.path() / "config";
  auto first = platform::SingleInstance::acquire(config);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first.value());

  auto second = platform::SingleInstance::acquire(config);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second.value());  // held: this start must hand over

  // A start that asks before the first one serves is answered once it does.
  std::atomic<int> raised{0};
  std::thread early([&] { EXPECT_TRUE(platform::hand_over(config, 5000)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first.value()->serve([&] { ++raised; });
  early.join();
  EXPECT_TRUE(platform::hand_over(config, 2000));
  EXPECT_EQ(raised.load(), 2);

  // Another folder is another instance.
  auto other = platform::SingleInstance::acquire(dir.path() / "other");
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other.value());

  // Once the first ends, nobody answers and the lock is free again.
  first.value().reset();
  EXPECT_FALSE(platform::hand_over(config, 200));
  auto again = platform::SingleInstance::acquire(config);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value());
}

TEST(Autostart, EntryInTheXdgAutostartFolder) {
  Harness h;
  platform::XdgAutostart a(h.app().folders(), "/opt/My Apps/quorvance");
  EXPECT_EQ(a.entry_path(), h.home() / ".config" / "autostart" / "quorvance.desktop");
  EXPECT_FALSE(a.is_enabled());
  ASSERT_TRUE(a.enable().ok());
  EXPECT_TRUE(a.is_enabled());
  const std::string entry = Harness::read(a.entry_path());
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Quorvance\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=\"/opt/My Apps/quorvance\"\n"), std::string::npos) << entry;
  ASSERT_TRUE(a.disable().ok());
  EXPECT_FALSE(a.is_enabled());
  EXPECT_TRUE(a.disable().ok());  // already off

  // A build tree's program hands over no path: no entry is written.
  platform::XdgAutostart none(h.app().folders(), {});
  EXPECT_EQ(none.enable().error(), "autostart: only an installed program starts at login");
  EXPECT_FALSE(none.is_enabled());

  EXPECT_EQ(platform::desktop_exec_quote("/a/b$c`d\"e\\f%g"), "\"/a/b\\$c\\`d\\\"e\\\\f%%g\"");
}

}  // namespace qvx
