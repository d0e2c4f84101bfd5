// What the shell hands to the install: the website tab's and the room's answers in the update's
// own words, each kind to its own, and the messages whole.
#include <gtest/gtest.h>

#include "main/update_tasks.h"

namespace quorin::app {
namespace {

TEST(InstallSeamWords, TheTabsAnswerAboutUnsavedWork) {
  struct Case {
    website::UnsavedWork work;
    updates::TabWork words;
  };
  const Case cases[] = {
      {website::unsaved_work::Clean{}, updates::tab_work::Clean{}},
      {website::unsaved_work::Unsaved{}, updates::tab_work::Unsaved{}},
      {website::unsaved_work::Refused{"The Quorin tab is still loading."},
       updates::tab_work::Refused{"The Quorin tab is still loading."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work.index());
    EXPECT_EQ(install_tab_work(c.work), c.words);
  }
}

TEST(InstallSeamWords, HowTheRoomClosed) {
  struct Case {
    room::RoomCloseResult closed;
    updates::RoomClosed words;
  };
  const Case cases[] = {
      {room::close_result::Saved{}, updates::room_closed::Saved{}},
      {room::close_result::Stopped{}, updates::room_closed::Stopped{}},
      {room::close_result::Failed{"The room did not save in time."},
       updates::room_closed::Failed{"The room did not save in time."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closed.index());
    EXPECT_EQ(install_room_closed(c.closed), c.words);
  }
}

}  // namespace
}  // namespace quorin::app
