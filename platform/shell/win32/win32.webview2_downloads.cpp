// Downloads a page starts (ICoreWebView2_4): saved in the Downloads folder under a name of their
// own, reserved before the engine writes (win32.downloads.hpp); the user told where each went, or
// that it failed. The engine's own download list never shows.
#include "win32.webview2_page.hpp"

#include <shellapi.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <utility>

#include "shell/download_name.hpp"
#include "win32.downloads.hpp"

namespace shell::win32::webview2 {

using base::win32::to_utf8;

Downloads::Downloads(Page& page) : m_page(page) {
    m_starting = {page.webview().try_query<ICoreWebView2_4>(),
                  &ICoreWebView2_4::add_DownloadStarting, &ICoreWebView2_4::remove_DownloadStarting,
                  [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                      (void)args->put_Handled(TRUE);
                      start(args);
                      return S_OK;
                  }};
}

void Downloads::start(ICoreWebView2DownloadStartingEventArgs* args) {
    Engine& engine = m_page.engine();
    // The engine's own choice of path ends in the name the page suggested.
    LPWSTR proposed = nullptr;
    const std::string suggested_path =
        SUCCEEDED(args->get_ResultFilePath(&proposed)) ? take_string(proposed) : std::string();
    const std::wstring name = windows_file_name(plain_download_name(suggested_path));
    const std::optional<std::filesystem::path> folder = downloads_folder();
    auto reserved = folder ? reserve_download(*folder, name)
                           : std::expected<std::filesystem::path, DWORD>(
                                 std::unexpected(DWORD{ERROR_PATH_NOT_FOUND}));
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (!reserved || FAILED(args->put_ResultFilePath(reserved->c_str())) ||
        FAILED(args->get_DownloadOperation(operation.put())) || !operation) {
        if (reserved) {
            (void)::DeleteFileW(reserved->c_str());
        }
        (void)args->put_Cancel(TRUE);
        engine.notify(engine.options().texts.download_failed, to_utf8(name), nullptr);
        return;
    }
    engine.watch_download(std::move(operation), std::move(*reserved));
}

Download::Download(Engine& engine, ComPtr<ICoreWebView2DownloadOperation> operation,
                   std::filesystem::path path)
    : m_engine(engine), m_path(std::move(path)) {
    m_state = {std::move(operation), &ICoreWebView2DownloadOperation::add_StateChanged,
               &ICoreWebView2DownloadOperation::remove_StateChanged,
               [this](ICoreWebView2DownloadOperation* download, IUnknown*) {
                   state_changed(download);
                   return S_OK;
               }};
}

void Download::state_changed(ICoreWebView2DownloadOperation* operation) {
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    if (FAILED(operation->get_State(&state))) {
        return;
    }
    const Options::Texts& notices = m_engine.options().texts;
    const std::string file = to_utf8(m_path.filename().wstring());
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
        m_ended = true;
        // What a failed download leaves is no file the user asked for.
        (void)::DeleteFileW(m_path.c_str());
        m_engine.notify(notices.download_failed, file, nullptr);
    } else if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
        m_ended = true;
        const std::filesystem::path where = m_path.parent_path();
        Engine* engine = &m_engine;
        m_engine.notify(notices.download_done, file + "\n" + to_utf8(where.wstring()),
                        [engine, where] { engine->open_folder(where); });
    }
}

void Engine::watch_download(ComPtr<ICoreWebView2DownloadOperation> operation,
                            std::filesystem::path path) {
    // The downloads that have ended have been told; their handlers go now, outside their events.
    std::erase_if(m_downloads,
                  [](const std::unique_ptr<Download>& download) { return download->ended(); });
    m_downloads.push_back(std::make_unique<Download>(*this, std::move(operation), std::move(path)));
}

void Engine::open_folder(const std::filesystem::path& folder) const {
    // The user clicked for the folder; there is no one to tell when it cannot be shown.
    (void)::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace shell::win32::webview2
