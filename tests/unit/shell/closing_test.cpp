// What closing or reloading a page the person has used means: the question
// in the person's language, and what each answer leads to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/closing.hpp"
#include "shell/desktop_texts.hpp"

namespace kelmora::shell {
namespace {

using platform::LeaveChoice;
using platform::PageCloseAnswer;

// Leaving (a close, or the page going to another document) and reloading
// each say what is at stake, in every language of the catalogue.
TEST(LeaveQuestion, NamesWhatIsAtStakeInThePersonsLanguage) {
  using platform::LeaveKind;
  struct Case {
    std::vector<std::string> languages;
    LeaveKind kind;
    std::string heading, message, leave, stay;
  };
  const std::string en_detail = "Changes you made may not be saved.";
  const std::string de_detail = "Ihre Änderungen werden möglicherweise nicht gespeichert.";
  const std::string fr_detail = "Les modifications que vous avez apportées ne seront peut-être pas enregistrées.";
  const std::string es_detail = "Es posible que no se guarden los cambios que hayas hecho.";
  const std::vector<Case> cases = {
      {{"C"}, LeaveKind::Leave, "Leave KELMORA?", en_detail, "_Leave", "_Stay"},
      {{"C"}, LeaveKind::Reload, "Reload KELMORA?", en_detail, "_Reload", "_Stay"},
      {{"de_DE.UTF-8"}, LeaveKind::Leave, "KELMORA verlassen?", de_detail, "_Verlassen", "_Bleiben"},
      {{"de_DE.UTF-8"}, LeaveKind::Reload, "KELMORA neu laden?", de_detail, "_Neu laden", "_Bleiben"},
      {{"fr"}, LeaveKind::Leave, "Quitter KELMORA ?", fr_detail, "_Quitter", "_Rester"},
      {{"fr_CA"}, LeaveKind::Reload, "Actualiser KELMORA ?", fr_detail, "_Actualiser", "_Rester"},
      {{"ja_JP", "es_ES"}, LeaveKind::Leave, "¿Salir de KELMORA?", es_detail, "_Salir", "_Quedarse"},
      {{"es"}, LeaveKind::Reload, "¿Volver a cargar KELMORA?", es_detail, "_Volver a cargar", "_Quedarse"},
  };
  for (const auto& c : cases) {
    const auto q = leave_question(texts::language_for(c.languages), "KELMORA", c.kind);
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
  // A close asks as leaving does.
  EXPECT_EQ(leave_question(texts::language_for({"C"}), "KELMORA").heading, "Leave KELMORA?");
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
