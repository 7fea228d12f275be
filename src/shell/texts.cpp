/*
 * Keeps the wording of each language as tables of id and text, and folds them at compile time into
 * one array per language that is indexed by the id, so looking up a text is a plain array access.
 * A caller first gets a Language from language_for(), or goes through languages(), then reads a
 * text by its id, and passes it through fill() where it holds placeholders. The texts are views of
 * string literals in constant tables, so nothing here changes at run time and no call has to come
 * before another.
 */
#include "shell/texts.hpp"

#include <utility>

#include "support/strings.hpp"

namespace kelmora::shell::texts {
namespace {

using enum Text;

using Entry = std::pair<Text, std::string_view>;

// The default menu's words. The menu is not translated yet: every language
// shows these.
constexpr Entry kMenuWords[] = {
    {MenuAbout, "About"},
    {MenuServices, "Services"},
    {MenuHide, "Hide"},
    {MenuHideOthers, "Hide Others"},
    {MenuQuit, "Quit"},
    {MenuFile, "File"},
    {MenuCloseWindow, "C&lose Window"},
    {MenuEdit, "Edit"},
    {MenuUndo, "Undo"},
    {MenuRedo, "Redo"},
    {MenuCut, "Cu&t"},
    {MenuCopy, "&Copy"},
    {MenuPaste, "&Paste"},
    {MenuSelectAll, "Select &All"},
    {MenuView, "View"},
    {MenuToggleFullScreen, "Toggle Full Screen"},
    {MenuWindow, "Window"},
    {MenuMinimize, "&Minimize"},
    {MenuZoom, "Zoom"},
    {MenuHelp, "Help"},
};

// The order of the entries is free, since make() places each by its id. Placeholder names are
// matched letter for letter by fill(), so renaming one means changing it in each table and at the
// callers; a name missed in one place would be shown to the person with its braces. The device
// phrases, such as "your camera", are put in for {what} in the middle of a sentence, hence the
// lower case. The single match has its own text because the plural wording would not fit it.
constexpr Entry kEnglish[] = {
    {OfflineTitle, "You are offline"},
    {OfflineBody, "Check your internet connection. The page loads as soon as it can be reached."},
    {UnreachableTitle, "{service} cannot be reached"},
    {UnreachableBody, "The service may be busy or down. It is tried again shortly."},
    {TlsTitle, "Secure connection failed"},
    {TlsBody, "The connection to the server could not be verified, so nothing was loaded."},
    {FailedTitle, "This page cannot be reached"},
    {FailedBody, "The page did not load. Go back to where you were or to the start page."},
    {CrashedTitle, "This page stopped working"},
    {CrashedBody, "It stopped several times in a short while. Reload it to try again."},
    {MemoryTitle, "This page used too much memory"},
    {MemoryBody, "It was stopped to keep the computer responsive. Reload it to start again."},
    {Retry, "Retry"},
    {Back, "Back"},
    {StartPage, "Start page"},
    {Reload, "Reload"},
    {TriedAgain, "Tried again at {time}."},
    {HangTitle, "{product} is not responding"},
    {HangBody, "The page is busy. You can wait for it or reload it."},
    {Wait, "Wait"},
    {NotificationTitle, "Notifications"},
    {NotificationQuestion, "{origin} wants to show notifications"},
    {NotificationDetail, "They appear on your desktop, also while the window is in the background."},
    {NotificationAllow, "_Allow"},
    {NotificationDeny, "_Don't Allow"},
    {MediaTitle, "Camera and microphone"},
    {MediaHeading, "Allow {origin} to use {what}?"},
    {MediaMessage, "The page at {origin} asks to use {what}. Nothing is shared unless you allow it."},
    {MediaAllow, "_Allow"},
    {MediaDeny, "_Deny"},
    {MediaScreen, "your screen"},
    {MediaCameraAndMicrophone, "your camera and microphone"},
    {MediaCamera, "your camera"},
    {MediaMicrophone, "your microphone"},
    {FindPlaceholder, "Find in page"},
    {FindPrevious, "Previous match"},
    {FindNext, "Next match"},
    {FindClose, "Close"},
    {FindMoreMatches, "More than {count} matches"},
    {FindNoMatches, "No matches"},
    {FindOneMatch, "1 match"},
    {FindManyMatches, "{count} matches"},
    {LeaveHeading, "Leave {product}?"},
    {LeaveDetail, "Changes you made may not be saved."},
    {Leave, "_Leave"},
    {Stay, "_Stay"},
    {ReloadHeading, "Reload {product}?"},
    {ReloadLeave, "_Reload"},
};

// The device phrases are in the accusative ("Ihren Bildschirm") because {what} is the object of
// "verwenden" in both the heading and the message. A new sentence that needs another case cannot
// reuse them.
constexpr Entry kGerman[] = {
    {OfflineTitle, "Sie sind offline"},
    {OfflineBody, "Prüfen Sie Ihre Internetverbindung. Die Seite wird geladen, sobald sie erreichbar ist."},
    {UnreachableTitle, "{service} ist nicht erreichbar"},
    {UnreachableBody, "Der Dienst ist vielleicht ausgelastet oder gestört. Es wird gleich erneut versucht."},
    {TlsTitle, "Sichere Verbindung fehlgeschlagen"},
    {TlsBody, "Die Verbindung zum Server konnte nicht geprüft werden, daher wurde nichts geladen."},
    {FailedTitle, "Diese Seite ist nicht erreichbar"},
    {FailedBody, "Die Seite wurde nicht geladen. Gehen Sie zurück oder zur Startseite."},
    {CrashedTitle, "Diese Seite funktioniert nicht mehr"},
    {CrashedBody, "Sie ist in kurzer Zeit mehrmals abgestürzt. Laden Sie sie neu, um es erneut zu versuchen."},
    {MemoryTitle, "Diese Seite hat zu viel Speicher belegt"},
    {MemoryBody, "Sie wurde angehalten, damit der Computer reagiert. Laden Sie sie neu, um sie wieder zu starten."},
    {Retry, "Erneut versuchen"},
    {Back, "Zurück"},
    {StartPage, "Startseite"},
    {Reload, "Neu laden"},
    {TriedAgain, "Erneut versucht um {time}."},
    {HangTitle, "{product} reagiert nicht"},
    {HangBody, "Die Seite ist beschäftigt. Sie können warten oder sie neu laden."},
    {Wait, "Warten"},
    {NotificationTitle, "Benachrichtigungen"},
    {NotificationQuestion, "{origin} möchte Benachrichtigungen anzeigen"},
    {NotificationDetail, "Sie erscheinen auf Ihrem Schreibtisch, auch wenn das Fenster im Hintergrund ist."},
    {NotificationAllow, "_Erlauben"},
    {NotificationDeny, "_Nicht erlauben"},
    {MediaTitle, "Kamera und Mikrofon"},
    {MediaHeading, "{origin} erlauben, {what} zu verwenden?"},
    {MediaMessage, "Die Seite {origin} möchte {what} verwenden. Nichts wird geteilt, solange Sie es nicht erlauben."},
    {MediaAllow, "_Erlauben"},
    {MediaDeny, "_Ablehnen"},
    {MediaScreen, "Ihren Bildschirm"},
    {MediaCameraAndMicrophone, "Ihre Kamera und Ihr Mikrofon"},
    {MediaCamera, "Ihre Kamera"},
    {MediaMicrophone, "Ihr Mikrofon"},
    {FindPlaceholder, "Auf der Seite suchen"},
    {FindPrevious, "Vorheriger Treffer"},
    {FindNext, "Nächster Treffer"},
    {FindClose, "Schließen"},
    {FindMoreMatches, "Mehr als {count} Treffer"},
    {FindNoMatches, "Keine Treffer"},
    {FindOneMatch, "1 Treffer"},
    {FindManyMatches, "{count} Treffer"},
    {LeaveHeading, "{product} verlassen?"},
    {LeaveDetail, "Ihre Änderungen werden möglicherweise nicht gespeichert."},
    {Leave, "_Verlassen"},
    {Stay, "_Bleiben"},
    {ReloadHeading, "{product} neu laden?"},
    {ReloadLeave, "_Neu laden"},
};

// The spaces before "?" and ";" belong to French spelling and are part of the texts. "votre" suits
// both genders, so the device phrases fit either sentence without change.
constexpr Entry kFrench[] = {
    {OfflineTitle, "Vous êtes hors ligne"},
    {OfflineBody, "Vérifiez votre connexion Internet. La page se chargera dès qu’elle sera accessible."},
    {UnreachableTitle, "{service} est injoignable"},
    {UnreachableBody, "Le service est peut-être occupé ou en panne. Un nouvel essai suivra sous peu."},
    {TlsTitle, "La connexion sécurisée a échoué"},
    {TlsBody, "La connexion au serveur n’a pas pu être vérifiée ; rien n’a été chargé."},
    {FailedTitle, "Cette page est inaccessible"},
    {FailedBody, "La page ne s’est pas chargée. Revenez en arrière ou à la page d’accueil."},
    {CrashedTitle, "Cette page a cessé de fonctionner"},
    {CrashedBody, "Elle s’est arrêtée plusieurs fois en peu de temps. Rechargez-la pour réessayer."},
    {MemoryTitle, "Cette page a utilisé trop de mémoire"},
    {MemoryBody, "Elle a été arrêtée pour que l’ordinateur reste réactif. Rechargez-la pour la relancer."},
    {Retry, "Réessayer"},
    {Back, "Retour"},
    {StartPage, "Page d’accueil"},
    {Reload, "Recharger"},
    {TriedAgain, "Nouvel essai à {time}."},
    {HangTitle, "{product} ne répond pas"},
    {HangBody, "La page est occupée. Vous pouvez attendre ou la recharger."},
    {Wait, "Attendre"},
    {NotificationTitle, "Notifications"},
    {NotificationQuestion, "{origin} souhaite afficher des notifications"},
    {NotificationDetail, "Elles apparaissent sur votre bureau, même quand la fenêtre est en arrière-plan."},
    {NotificationAllow, "_Autoriser"},
    {NotificationDeny, "_Ne pas autoriser"},
    {MediaTitle, "Caméra et micro"},
    {MediaHeading, "Autoriser {origin} à utiliser {what} ?"},
    {MediaMessage, "La page {origin} demande à utiliser {what}. Rien n’est partagé sans votre accord."},
    {MediaAllow, "_Autoriser"},
    {MediaDeny, "_Refuser"},
    {MediaScreen, "votre écran"},
    {MediaCameraAndMicrophone, "votre caméra et votre micro"},
    {MediaCamera, "votre caméra"},
    {MediaMicrophone, "votre micro"},
    {FindPlaceholder, "Rechercher dans la page"},
    {FindPrevious, "Résultat précédent"},
    {FindNext, "Résultat suivant"},
    {FindClose, "Fermer"},
    {FindMoreMatches, "Plus de {count} résultats"},
    {FindNoMatches, "Aucun résultat"},
    {FindOneMatch, "1 résultat"},
    {FindManyMatches, "{count} résultats"},
    {LeaveHeading, "Quitter {product} ?"},
    {LeaveDetail, "Les modifications que vous avez apportées ne seront peut-être pas enregistrées."},
    {Leave, "_Quitter"},
    {Stay, "_Rester"},
    {ReloadHeading, "Actualiser {product} ?"},
    {ReloadLeave, "_Actualiser"},
};

// A placeholder may stand elsewhere than in English, as {service} does at the end of its title,
// because fill() goes by name and not by position. The two answers to one question have different
// letters after '_' (here P and D, or S and Q), so that each can be reached by its own key; the
// other tables keep to this too.
constexpr Entry kSpanish[] = {
    {OfflineTitle, "Sin conexión"},
    {OfflineBody, "Comprueba tu conexión a Internet. La página se cargará en cuanto se pueda acceder a ella."},
    {UnreachableTitle, "No se puede acceder a {service}"},
    {UnreachableBody, "Puede que el servicio esté ocupado o caído. Se volverá a intentar en breve."},
    {TlsTitle, "Falló la conexión segura"},
    {TlsBody, "No se pudo verificar la conexión con el servidor, así que no se cargó nada."},
    {FailedTitle, "No se puede acceder a esta página"},
    {FailedBody, "La página no se cargó. Vuelve atrás o a la página de inicio."},
    {CrashedTitle, "Esta página dejó de funcionar"},
    {CrashedBody, "Se detuvo varias veces en poco tiempo. Recárgala para volver a intentarlo."},
    {MemoryTitle, "Esta página usó demasiada memoria"},
    {MemoryBody, "Se detuvo para que el equipo siga respondiendo. Recárgala para iniciarla de nuevo."},
    {Retry, "Reintentar"},
    {Back, "Atrás"},
    {StartPage, "Página de inicio"},
    {Reload, "Recargar"},
    {TriedAgain, "Nuevo intento a las {time}."},
    {HangTitle, "{product} no responde"},
    {HangBody, "La página está ocupada. Puedes esperar o recargarla."},
    {Wait, "Esperar"},
    {NotificationTitle, "Notificaciones"},
    {NotificationQuestion, "{origin} quiere mostrar notificaciones"},
    {NotificationDetail, "Aparecen en tu escritorio, también cuando la ventana está en segundo plano."},
    {NotificationAllow, "_Permitir"},
    {NotificationDeny, "_No permitir"},
    {MediaTitle, "Cámara y micrófono"},
    {MediaHeading, "¿Permitir que {origin} use {what}?"},
    {MediaMessage, "La página {origin} pide usar {what}. No se comparte nada a menos que lo permita."},
    {MediaAllow, "_Permitir"},
    {MediaDeny, "_Denegar"},
    {MediaScreen, "su pantalla"},
    {MediaCameraAndMicrophone, "su cámara y su micrófono"},
    {MediaCamera, "su cámara"},
    {MediaMicrophone, "su micrófono"},
    {FindPlaceholder, "Buscar en la página"},
    {FindPrevious, "Coincidencia anterior"},
    {FindNext, "Coincidencia siguiente"},
    {FindClose, "Cerrar"},
    {FindMoreMatches, "Más de {count} coincidencias"},
    {FindNoMatches, "Sin coincidencias"},
    {FindOneMatch, "1 coincidencia"},
    {FindManyMatches, "{count} coincidencias"},
    {LeaveHeading, "¿Salir de {product}?"},
    {LeaveDetail, "Es posible que no se guarden los cambios que hayas hecho."},
    {Leave, "_Salir"},
    {Stay, "_Quedarse"},
    {ReloadHeading, "¿Volver a cargar {product}?"},
    {ReloadLeave, "_Volver a cargar"},
};

// A language from its tables of texts; a text no table gives stays empty
// (the catalogue's test finds it).
constexpr Language make(std::string_view tag, std::initializer_list<std::span<const Entry>> tables) {
  // The empty braces set every text to an empty view, so an id that no table gives reads as "" and
  // not as something undefined.
  Language language{tag, {}};
  // Tables are applied in the order given and a later entry overwrites an earlier one with the
  // same id. A language's own menu words would therefore have to come after kMenuWords, or replace
  // it, to take effect. An entry for Text::Count would index one past the array, which the
  // compiler rejects because kLanguages is a constant.
  for (const auto& table : tables)
    for (const auto& [id, text] : table) language.texts[static_cast<std::size_t>(id)] = text;
  return language;
}

// English first: it is the language when no other fits. A new language is
// one table above and one line here.
constexpr std::array kLanguages = {
    make("en", {kEnglish, kMenuWords}),
    make("de", {kGerman, kMenuWords}),
    make("fr", {kFrench, kMenuWords}),
    make("es", {kSpanish, kMenuWords}),
};

}  // namespace

// Walks the text from left to right, copying plain stretches and swapping known placeholders. With
// "{count} matches" and count given as "12", the brace opens at 0 and closes at 6, the name is
// "count", "12" is written and the walk goes on at 7; no further brace is found, so " matches" is
// added and the result is "12 matches".
std::string fill(std::string_view text, std::initializer_list<Value> values) {
  std::string out;
  // A first guess at the length; the string still grows when values are longer than their
  // placeholders.
  out.reserve(text.size());
  std::size_t at = 0;
  // At the start of each round, everything before `at` has been dealt with exactly once. Each
  // round moves `at` past at least one brace, so the loop ends.
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    out.append(text, at, open - at);
    const std::size_t close = text.find('}', open + 1);
    // Stays null both when no closing brace follows and when the name is not among the values; the
    // two cases are then treated alike.
    const Value* value = nullptr;
    if (close != std::string_view::npos) {
      const std::string_view name = text.substr(open + 1, close - open - 1);
      // The search does not stop at a hit, so if a name is given twice the last value counts.
      for (const Value& v : values)
        if (v.name == name) value = &v;
    }
    if (value) {
      // The value goes straight to the output while the search continues in `text`, which is why
      // braces inside a value are not looked at again.
      out += value->value;
      at = close + 1;
    } else {
      // Not a placeholder of ours: the brace is text, and what follows it
      // may still hold one.
      out += '{';
      // Steps over the one brace and not to the closing one. In "{a{count}" the first name read is
      // "a{count", which is unknown; going on at 1 finds the inner "{count}" and fills it.
      at = open + 1;
    }
  }
  // `at` is at most the length of the text, so substr() cannot throw; when a placeholder ends the
  // text, this adds nothing.
  out.append(text.substr(at));
  return out;
}

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const Language> languages() { return kLanguages; }

// The result refers to an entry of kLanguages, so callers may keep the reference. For
// "it_IT.UTF-8", "fr-CA", "de" it is French: "it" has no table and is passed over, "fr" fits, and
// "de" is not reached.
const Language& language_for(const std::vector<std::string>& preferred) {
  for (const auto& tag : preferred) {
    // "de_DE.UTF-8@euro", "de-DE" and "de" all name German.
    const std::string primary = tag.substr(0, tag.find_first_of("_-.@"));
    // Checked after the cut, so "C.UTF-8" counts as "C", and before lower-casing, so the spelling
    // must match exactly. Leaving the loop gives English even when a language with texts comes
    // later in the list.
    if (primary == "C" || primary == "POSIX") break;
    // The tags in kLanguages are lower case, so "DE" has to become "de" to be found. They must
    // also be bare primary tags: an entry tagged with a region could not match, as the region has
    // been cut off here.
    const std::string lower = strings::to_ascii_lower(primary);
    for (const auto& language : kLanguages)
      if (language.tag == lower) return language;
  }
  // Reached for an empty list, for one without a match and after "C" or "POSIX". It is English
  // only because that entry stands first in kLanguages.
  return kLanguages.front();
}

}  // namespace kelmora::shell::texts
