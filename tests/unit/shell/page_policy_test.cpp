// What a page may do beyond its own document, decided without a page.
#include "shell/page_policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::shell::policy {
namespace {

using platform::ContextMenuItem;
using platform::PermissionKind;
using platform::Verdict;

TEST(PagePolicy, NavigationsStayInPlaceAndNothingElseOpens) {
  // The verdict does not depend on the address being well formed: text that is no URL and the
  // empty string are allowed just like a web address.
  for (const char* url : {"https://drevanta.com/kelmora/", "mailto:a@b.example", "not an address", ""})
    EXPECT_EQ(navigation(url), Verdict::Allow) << url;
  EXPECT_EQ(new_window(), Verdict::Refuse);
  EXPECT_EQ(download(), Verdict::Refuse);
  struct Case {
    bool attachment, supported;
    Verdict verdict;
  };
  // All four combinations are listed. A response is shown in place when its type is supported and
  // it is not an attachment; {true, true} shows that the attachment flag decides even for a type
  // the view could display.
  for (const Case& c : {Case{false, true, Verdict::Allow}, Case{true, true, Verdict::Refuse},
                        Case{false, false, Verdict::Refuse}, Case{true, false, Verdict::Refuse}})
    EXPECT_EQ(response({c.attachment, c.supported}), c.verdict) << c.attachment << c.supported;
}

TEST(PagePolicy, CaptureDevicesAreAskedForAndNothingElseIs) {
  EXPECT_FALSE(permission({PermissionKind::Other, "https://a.example"}, texts::language_for({"en"})).question);
  struct Case {
    PermissionKind kind;
    const char* what;
  };
  for (const Case& c :
       {Case{PermissionKind::Camera, "your camera"}, Case{PermissionKind::Microphone, "your microphone"},
        Case{PermissionKind::CameraAndMicrophone, "your camera and microphone"},
        Case{PermissionKind::Screen, "your screen"}}) {
    const auto decision = permission({c.kind, "https://a.example"}, texts::language_for({"en"}));
    // The question is dereferenced on the next line, so a missing one has to end the test here
    // instead of being recorded and passed over.
    ASSERT_TRUE(decision.question) << c.what;
    const auto& q = *decision.question;
    // The title is the same for all four kinds, Screen included. What is being asked for is named
    // in the heading and the message.
    EXPECT_EQ(q.title, "Camera and microphone");
    EXPECT_EQ(q.heading, std::string("Allow https://a.example to use ") + c.what + "?");
    EXPECT_EQ(q.message, std::string("The page at https://a.example asks to use ") + c.what +
                             ". Nothing is shared unless you allow it.");
    EXPECT_EQ(q.allow, "_Allow");
    EXPECT_EQ(q.deny, "_Deny");
  }
}

TEST(PagePolicy, TheQuestionIsInThePersonsLanguage) {
  const auto german = permission({PermissionKind::Camera, "https://a.example"}, texts::language_for({"de"}));
  ASSERT_TRUE(german.question);
  EXPECT_EQ(german.question->heading, "https://a.example erlauben, Ihre Kamera zu verwenden?");
  EXPECT_EQ(german.question->allow, "_Erlauben");
  for (const char* lang : {"fr", "es"}) {
    // The question is copied out of the temporary decision, so it can still be read after this
    // statement.
    const auto q = permission({PermissionKind::Microphone, "https://a.example"}, texts::language_for({lang})).question;
    ASSERT_TRUE(q);
    EXPECT_NE(q->heading.find("https://a.example"), std::string::npos) << lang;
    // It is enough that the label differs from the English one, so the translations can be
    // reworded without changing this test.
    EXPECT_NE(q->allow, "_Allow") << lang;
  }
  // An origin that looks like a placeholder is only text.
  const auto odd = permission({PermissionKind::Camera, "{what}"}, texts::language_for({"xx"})).question;
  ASSERT_TRUE(odd);
  // The language xx is unknown and falls back to English. If the origin were itself scanned for
  // placeholders, this heading would read "Allow your camera to use your camera?".
  EXPECT_EQ(odd->heading, "Allow {what} to use your camera?");
}

TEST(PagePolicy, ContextMenusLoseWhatCannotWorkAndTheSeparatorsLeftOver) {
  using I = ContextMenuItem;
  constexpr I o = I::Other, w = I::OpenInNewWindow, d = I::Download, s = I::Separator;
  struct Case {
    std::vector<I> items;
    // One entry per item, in the same order; true means the item stays.
    std::vector<bool> keep;
  };
  // A separator stays when a kept item stands somewhere before it and after it, and a run of them
  // shrinks to its first. In the sixth row the two leading separators go, the first of the middle
  // pair stays and the last one goes.
  const std::vector<Case> cases = {
      {{}, {}},
      {{o, w, d, s, o}, {true, false, false, true, true}},
      {{w, d, s, o}, {false, false, false, true}},          // nothing above the separator
      {{o, s, w, s, o}, {true, true, false, false, true}},  // doubled once the item went
      {{o, s, d}, {true, false, false}},                    // trailing
      {{s, s, o, s, s, o, s}, {false, false, true, true, false, true, false}},
      {{w, d, s}, {false, false, false}},  // nothing left: the menu is not shown
  };
  for (const auto& c : cases) EXPECT_EQ(context_menu(c.items), c.keep);
}

}  // namespace
}  // namespace kelmora::shell::policy
