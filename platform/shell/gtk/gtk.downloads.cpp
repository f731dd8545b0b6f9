// Downloads that pages start: saved in the download folder under a name of their own, and the
// user told where each went, or that it failed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "gtk.download_name.hpp"
#include "gtk.internal.hpp"

namespace shell::gtk {
namespace {

// One download, from WebKit's first question to its end; deleted with the download.
struct DownloadJob {
    GtkShellApp* app;
    std::filesystem::path folder;
    std::filesystem::path path;  // the file reserved for it; empty until then
    std::string name;
    bool failed = false;
};

void tell_failed(DownloadJob& job) {
    if (job.failed) {
        return;
    }
    job.failed = true;
    const Options::Texts& texts = job.app->options().texts;
    job.app->notify(texts.download_failed, job.name, std::nullopt);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, DownloadJob* job) {
    job->name = plain_download_name(suggested != nullptr ? suggested : "");
    auto folder = download_folder();
    std::expected<std::string, int> taken = std::unexpected(0);
    if (folder) {
        job->folder = *folder;
        base::UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        taken = dir ? reserve_download_name(dir.get(), job->name) : std::unexpected(errno);
    }
    if (!taken) {
        tell_failed(*job);
        webkit_download_cancel(download);
        return TRUE;
    }
    job->name = *taken;
    job->path = job->folder / *taken;
    const gchar_ptr uri(g_filename_to_uri(job->path.c_str(), nullptr, nullptr));
    // The file is the empty one reserved above, which only this download may fill.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, DownloadJob* job) {
    // What a failed download leaves is no file the user asked for.
    if (!job->path.empty()) {
        (void)::unlink(job->path.c_str());
    }
    tell_failed(*job);
}

void on_download_finished(WebKitDownload*, DownloadJob* job) {
    if (job->failed) {
        return;  // "failed" came first and has told the user
    }
    const Options::Texts& texts = job->app->options().texts;
    const gchar_ptr folder_uri(g_filename_to_uri(job->folder.c_str(), nullptr, nullptr));
    job->app->notify(
        texts.download_done, job->name + "\n" + job->folder.string(),
        folder_uri != nullptr ? std::optional<std::string>(folder_uri.get()) : std::nullopt);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, GtkShellApp* app) {
    auto* job = new DownloadJob{.app = app, .folder = {}, .path = {}, .name = {}};
    connect_owned(download, "decide-destination", &on_decide_destination, job);
    connect(download, "failed", &on_download_failed, job);
    connect(download, "finished", &on_download_finished, job);
}

}  // namespace

void GtkShellApp::watch_downloads() {
    connect(m_context.get(), "download-started", &on_download_started, this);
}

}  // namespace shell::gtk
