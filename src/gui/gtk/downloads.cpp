/*
 * Asks the user where to save each download that a WebKit context starts. The context's signal
 * attaches handlers to the new download; the destination handler opens a save dialog and returns
 * at once, and the dialog's response later sets the destination or cancels. The download itself
 * carries the state between these steps, and the log records how it ends.
 */
#include "gui/gtk/downloads.h"

#include <gtk/gtk.h>

#include <string>

#include "core/base/log.h"

namespace tarnwick::gui::gtk {

namespace {

constexpr const char* kTarget = "tarnwick_gui::gtk::download";

// A std::string must not be built from a null pointer, so null becomes the empty string.
std::string text_of(const gchar* text) { return text != nullptr ? text : ""; }

// Null when the download has no web view or the view is not inside a window: for an unparented
// widget GTK returns the topmost widget, which need not be a window, hence the type check.
GtkWindow* window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  return top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Where the save dialog starts: the user's download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs),
// else the home folder; never the working folder that GTK would take.
const gchar* start_folder() {
  const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  return g_get_home_dir();
}

// Any response but accept cancels, including closing the dialog by its window frame. Both branches
// end by dropping the reference taken when the dialog was opened.
void chosen(GtkDialog* chooser, gint response, gpointer data) {
  auto* download = WEBKIT_DOWNLOAD(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser));
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(download);
  gtk_widget_destroy(GTK_WIDGET(chooser));
}

// Answered once the user has chosen: WebKit holds the download until a destination is set.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  GtkWindow* parent = window_of(download);
  // GTK's own words for the buttons, in the user's language.
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      parent != nullptr ? gtk_window_get_title(parent) : nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE,
      g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Save"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // The extra reference keeps the download alive while the dialog is open; `chosen` releases it.
  g_signal_connect(chooser, "response", G_CALLBACK(chosen), g_object_ref(download));
  gtk_widget_show(chooser);
  // TRUE marks the signal as handled, so WebKit's default handler does not pick a destination
  // itself.
  return TRUE;
}

void finished(WebKitDownload* download, gpointer) {
  core::log::info(kTarget, "Download saved", {{"destination", text_of(webkit_download_get_destination(download))}});
}

// Cancelling in the dialog also arrives here as an error, but it is the user's choice and is
// logged as information.
void failed(WebKitDownload*, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    core::log::info(kTarget, "Download cancelled");
    return;
  }
  core::log::error(kTarget, "Download failed", {{"error", text_of(error->message)}});
}

void started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(failed), nullptr);
}

}  // namespace

// Call it once per context: a second call would connect the handlers twice and repeat the log
// lines.
void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(started), nullptr);
}

}  // namespace tarnwick::gui::gtk
