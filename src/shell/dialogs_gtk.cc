// Native dialogs: GtkFileChooserNative for files, GtkMessageDialog for messages and questions.
// Each answers from its "response" signal, so no nested main loop runs.
#include "shell/dialog_folder.h"
#include "shell/platform_gtk.h"

namespace talvex::shell {
namespace {

// The user's documents folder (when the user has one of its own), then the home folder.
std::vector<std::filesystem::path> StartFolderCandidates() {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path home = g_get_home_dir();
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
    // A documents folder equal to home is left out because home is appended in any case, which
    // keeps the list free of that duplicate.
    if (std::filesystem::path(documents) != home) out.emplace_back(documents);
  }
  out.push_back(home);
  return out;
}

// Carries the callback through the C signal's data pointer. ShowFileDialog allocates it and
// OnFileResponse takes ownership, so it lives as long as the open dialog.
struct FileDialogState {
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

void AddFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      // Extensions come without a dot: "json" becomes the pattern "*.json".
      std::string pattern = "*." + extension;
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// Ends a file dialog. Only an accepting response fills `paths`; cancelling or closing leaves it
// nullopt, which the callback can tell apart from a list. Taking the state into a unique_ptr frees
// it on return, so this handler must run just once for each dialog.
void OnFileResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    // GTK hands over both the list and its strings, so each name is freed once copied and the list
    // cells after the loop.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      paths->push_back(static_cast<char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
  }
  // A native dialog is no widget: destroying it only takes it off the screen, and the reference
  // from its creation has to be dropped separately. Both happen before the callback, which may
  // therefore open another dialog.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  state->done(std::move(paths));
}

// Builds and shows the chooser for opening, folder picking and saving, then returns at once;
// `done` runs later from OnFileResponse.
void ShowFileDialog(GtkPlatform& platform, const FileDialogOptions& options,
                    GtkFileChooserAction action,
                    std::function<void(std::optional<std::vector<std::string>>)> done) {
  bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  const char* fallback_title = saving              ? "Save File"
                               : options.directory ? "Open Folder"
                                                   : "Open File";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : fallback_title,
      platform.ParentFor(options.parent_label), action, saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // A save has one target, so a request for multiple selection is ignored there.
  gtk_file_chooser_set_select_multiple(chooser, !saving && options.multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  AddFilters(chooser, options.filters);
  // Left alone, the chooser would open in the program's working folder.
  const std::filesystem::path folder =
      DialogStartFolder(options.default_path, StartFolderCandidates());
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  // The folder is already set; this adds the name. Saving with "talvex-export.json" finds no
  // parent folder, so the dialog opens in a candidate folder with that name filled in. Opening
  // with "/data/" has no file name, so the dialog just shows /data with nothing selected.
  if (options.default_path) {
    std::filesystem::path path(*options.default_path);
    if (saving) {
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (path.has_filename()) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  // From here the handler owns the state.
  g_signal_connect(dialog, "response", G_CALLBACK(OnFileResponse),
                   new FileDialogState{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct MessageState {
  std::function<void(bool)> done;
};

// Ends a message dialog. Unlike the native chooser this is a toplevel widget whose reference GTK
// holds, so destroying it is enough. Closing the window by its frame gives another response code
// and so answers false, even for a plain message with only an OK button.
void OnMessageResponse(GtkDialog* dialog, gint response, gpointer data) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  state->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

}  // namespace

void GtkPlatform::ShowOpenDialog(
    const FileDialogOptions& options,
    std::function<void(std::optional<std::vector<std::string>>)> done) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  ShowFileDialog(
      *this, options,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      std::move(done));
}

// Reuses the list-based file dialog and narrows its answer to one path. An empty list is treated
// like a cancelled dialog, so `front` is reached only when there is an element.
void GtkPlatform::ShowSaveDialog(const FileDialogOptions& options,
                                 std::function<void(std::optional<std::string>)> done) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  ShowFileDialog(*this, options, GTK_FILE_CHOOSER_ACTION_SAVE,
                 [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                   if (!paths || paths->empty()) return done(std::nullopt);
                   done(paths->front());
                 });
}

void GtkPlatform::ShowMessageDialog(const MessageDialogOptions& options,
                                    std::function<void(bool)> done) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  bool confirm = options.kind == MessageKind::kConfirm;
  // The text goes through "%s" because GTK takes a printf format here; a percent sign in the
  // message would otherwise be read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(ParentFor(options.parent_label), GTK_DIALOG_MODAL,
                                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                             options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title ? options.title->c_str()
                                                         : context().config.product_name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(OnMessageResponse),
                   new MessageState{std::move(done)});
  gtk_widget_show(dialog);
}

// GTK's own dark variant of its theme, for every dialog shown from now on.
void GtkPlatform::SetDarkTheme(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
               nullptr);
}

// Shows an error and blocks until the user closes it, unlike the other dialogs, so the caller can
// rely on the message having been seen before it continues.
void GtkPlatform::ShowFatalError(const std::string& title, const std::string& message) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  // The program's windows are hidden first so that none stays on screen beside the error; the
  // dialog accordingly gets no parent and is centred on the screen and kept above other windows.
  for (PlatformWindow* window : Windows()) window->Hide();
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Runs a nested main loop, so sources and signal handlers of the program can still fire during
  // this call.
  gtk_dialog_run(GTK_DIALOG(dialog));
  // The removal reaches the screen only as events are handled, so the pending ones are worked off
  // before returning.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace talvex::shell
