#include "shell/desktop_texts.hpp"

#include <array>

#include "shell/recovery.hpp"
#include "shell/site_name.hpp"

namespace kelmora::shell {
namespace {

const std::array<DesktopTexts, 4>& catalogue() {
  static const std::array<DesktopTexts, 4> kAll = {{
      {"en",
       "Notifications",
       "{origin} wants to show notifications",
       "They appear on your desktop, also while the window is in the background.",
       "_Allow",
       "_Don't Allow",
       {"Find in page", "Previous match", "Next match", "Close"},
       "More than {count} matches",
       "No matches",
       "1 match",
       "{count} matches",
       "Leave {product}?",
       "Changes you made may not be saved.",
       "_Leave",
       "_Stay",
       "Reload {product}?",
       "_Reload"},
      {"de",
       "Benachrichtigungen",
       "{origin} möchte Benachrichtigungen anzeigen",
       "Sie erscheinen auf Ihrem Schreibtisch, auch wenn das Fenster im Hintergrund ist.",
       "_Erlauben",
       "_Nicht erlauben",
       {"Auf der Seite suchen", "Vorheriger Treffer", "Nächster Treffer", "Schließen"},
       "Mehr als {count} Treffer",
       "Keine Treffer",
       "1 Treffer",
       "{count} Treffer",
       "{product} verlassen?",
       "Ihre Änderungen werden möglicherweise nicht gespeichert.",
       "_Verlassen",
       "_Bleiben",
       "{product} neu laden?",
       "_Neu laden"},
      {"fr",
       "Notifications",
       "{origin} souhaite afficher des notifications",
       "Elles apparaissent sur votre bureau, même quand la fenêtre est en arrière-plan.",
       "_Autoriser",
       "_Ne pas autoriser",
       {"Rechercher dans la page", "Résultat précédent", "Résultat suivant", "Fermer"},
       "Plus de {count} résultats",
       "Aucun résultat",
       "1 résultat",
       "{count} résultats",
       "Quitter {product} ?",
       "Les modifications que vous avez apportées ne seront peut-être pas enregistrées.",
       "_Quitter",
       "_Rester",
       "Actualiser {product} ?",
       "_Actualiser"},
      {"es",
       "Notificaciones",
       "{origin} quiere mostrar notificaciones",
       "Aparecen en tu escritorio, también cuando la ventana está en segundo plano.",
       "_Permitir",
       "_No permitir",
       {"Buscar en la página", "Coincidencia anterior", "Coincidencia siguiente", "Cerrar"},
       "Más de {count} coincidencias",
       "Sin coincidencias",
       "1 coincidencia",
       "{count} coincidencias",
       "¿Salir de {product}?",
       "Es posible que no se guarden los cambios que hayas hecho.",
       "_Salir",
       "_Quedarse",
       "¿Volver a cargar {product}?",
       "_Volver a cargar"},
  }};
  return kAll;
}

std::string replace_first(std::string text, std::string_view placeholder, const std::string& value) {
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace

const DesktopTexts& desktop_texts_for(const std::vector<std::string>& languages) {
  // The same choice of language as the recovery page's.
  const std::string& lang = recovery::texts_for(languages).lang;
  for (const auto& t : catalogue())
    if (t.lang == lang) return t;
  return catalogue().front();
}

platform::PermissionQuestion notification_question(const DesktopTexts& t, const std::string& origin) {
  return {t.question_title, replace_first(t.question, "{origin}", site_name(origin)), t.question_detail, t.allow,
          t.deny};
}

platform::LeaveQuestion leave_question(const DesktopTexts& t, const std::string& product, platform::LeaveKind kind) {
  const bool reload = kind == platform::LeaveKind::Reload;
  const std::string heading = replace_first(reload ? t.reload_heading : t.leave_heading, "{product}", product);
  platform::LeaveQuestion q{heading, heading, t.leave_detail, reload ? t.reload : t.leave, t.stay};
  q.on_enter = platform::LeaveChoice::Stay;
  q.on_dismiss = platform::LeaveChoice::Stay;
  return q;
}

std::string find_matches_text(const DesktopTexts& t, std::optional<unsigned> count, unsigned max_count) {
  if (!count) return {};
  if (*count > max_count) return replace_first(t.more_matches, "{count}", std::to_string(max_count));
  if (*count == 0) return t.no_matches;
  if (*count == 1) return t.one_match;
  return replace_first(t.many_matches, "{count}", std::to_string(*count));
}

}  // namespace kelmora::shell
