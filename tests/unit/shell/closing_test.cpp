// What closing a page the person has used means: the question in the
// person's language, and what each answer leads to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/closing.hpp"
#include "shell/desktop_texts.hpp"

namespace kelmora::shell {
namespace {

using platform::LeaveChoice;
using platform::PageCloseAnswer;

TEST(LeaveQuestion, NamesWhatIsAtStakeInThePersonsLanguage) {
  struct Case {
    std::vector<std::string> languages;
    std::string heading, message, leave, stay;
  };
  const std::vector<Case> cases = {
      {{"C"}, "Leave KELMORA?", "Changes you made may not be saved.", "_Leave", "_Stay"},
      {{"de_DE.UTF-8"},
       "KELMORA verlassen?",
       "Ihre Änderungen werden möglicherweise nicht gespeichert.",
       "_Verlassen",
       "_Bleiben"},
      {{"fr"},
       "Quitter KELMORA ?",
       "Les modifications que vous avez apportées ne seront peut-être pas enregistrées.",
       "_Quitter",
       "_Rester"},
      {{"ja_JP", "es_ES"},
       "¿Salir de KELMORA?",
       "Es posible que no se guarden los cambios que hayas hecho.",
       "_Salir",
       "_Quedarse"},
  };
  for (const auto& c : cases) {
    const auto q = leave_question(texts::language_for(c.languages), "KELMORA");
    SCOPED_TRACE(q.heading);
    EXPECT_EQ(q.title, c.heading);
    EXPECT_EQ(q.heading, c.heading);
    EXPECT_EQ(q.message, c.message);
    EXPECT_EQ(q.leave, c.leave);
    EXPECT_EQ(q.stay, c.stay);
    // Each button has its own underlined letter.
    ASSERT_NE(q.leave.find('_'), std::string::npos);
    ASSERT_NE(q.stay.find('_'), std::string::npos);
    EXPECT_NE(q.leave[q.leave.find('_') + 1], q.stay[q.stay.find('_') + 1]);
    // Enter, Escape and closing the question keep the page.
    EXPECT_EQ(q.on_enter, LeaveChoice::Stay);
    EXPECT_EQ(q.on_dismiss, LeaveChoice::Stay);
  }
}

TEST(LeaveQuestion, EachAnswerLeadsOnOrStays) {
  using closing::Next;
  EXPECT_EQ(closing::after_page(PageCloseAnswer::Close), Next::NextPage);
  EXPECT_EQ(closing::after_page(PageCloseAnswer::KeepChanges), Next::AskPerson);
  EXPECT_EQ(closing::after_person(LeaveChoice::Leave), Next::NextPage);
  EXPECT_EQ(closing::after_person(LeaveChoice::Stay), Next::Stay);
  // A page gets a bound of one to two seconds to answer, no more.
  EXPECT_GE(closing::kPageAnswerBound, std::chrono::seconds(1));
  EXPECT_LE(closing::kPageAnswerBound, std::chrono::seconds(2));
}

}  // namespace
}  // namespace kelmora::shell
