// The registration of a WebView2 event handler, against an event source of the test's own that
// keeps its handlers by token and calls each without a reference of its own, as nothing obliges
// the runtime to hold one: a handler runs while its registration lives and is removed once, with
// its token, when the registration goes; and a handler that ends its own registration finishes
// its call.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "shell/win32/win32.webview2_com.hpp"

namespace {

using shell::win32::ComPtr;
using shell::win32::webview2::ComObject;
using shell::win32::webview2::EventRegistration;
using Handler = ICoreWebView2ZoomFactorChangedEventHandler;

class Source final : public ComObject<IUnknown> {
public:
    HRESULT STDMETHODCALLTYPE add_Changed(Handler* handler, EventRegistrationToken* token) {
        if (refuse) {
            return E_FAIL;
        }
        token->value = ++m_next;
        m_handlers.emplace(token->value, ComPtr<Handler>::share(handler));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_Changed(EventRegistrationToken token) {
        removed.push_back(token.value);
        m_handlers.erase(token.value);
        return S_OK;
    }
    void raise() {
        std::vector<Handler*> handlers;
        for (const auto& [token, handler] : m_handlers) {
            handlers.push_back(handler.get());
        }
        for (Handler* handler : handlers) {
            (void)handler->Invoke(nullptr, nullptr);
        }
    }
    [[nodiscard]] std::size_t handlers() const { return m_handlers.size(); }

    bool refuse = false;
    std::vector<std::int64_t> removed;

private:
    std::map<std::int64_t, ComPtr<Handler>> m_handlers;
    std::int64_t m_next = 0;
};

using Registration = EventRegistration<Source, Handler>;

TEST(EventRegistrationTest, AHandlerRunsWhileItsRegistrationLivesAndGoesWithIt) {
    const auto source = ComPtr<Source>::adopt(new Source);
    int calls = 0;
    {
        Registration registration(source, &Source::add_Changed, &Source::remove_Changed,
                                  [&calls](ICoreWebView2Controller*, IUnknown*) {
                                      ++calls;
                                      return S_OK;
                                  });
        source->raise();
        EXPECT_EQ(calls, 1);
        // A registration that moves hands its handler on; nothing is removed yet.
        Registration moved = std::move(registration);
        EXPECT_TRUE(source->removed.empty());
        source->raise();
        EXPECT_EQ(calls, 2);
    }
    EXPECT_EQ(source->removed, std::vector<std::int64_t>{1});
    EXPECT_EQ(source->handlers(), 0u);
    source->raise();
    EXPECT_EQ(calls, 2);
}

TEST(EventRegistrationTest, ARefusedHandlerOrAMissingSourceLeavesNothingToRemove) {
    const auto source = ComPtr<Source>::adopt(new Source);
    source->refuse = true;
    const auto handler = [](ICoreWebView2Controller*, IUnknown*) { return S_OK; };
    {
        const Registration refused(source, &Source::add_Changed, &Source::remove_Changed, handler);
        // An older runtime lacks the interface that has the event.
        const Registration missing(ComPtr<Source>(), &Source::add_Changed, &Source::remove_Changed,
                                   handler);
    }
    EXPECT_TRUE(source->removed.empty());
}

// What the next test's handler holds, watched from outside it. The handler reads these, never
// its own captures, once it has ended its registration: what it finds must not depend on memory
// that may have gone.
std::weak_ptr<int> watched;
bool held_after_removal = false;

TEST(EventRegistrationTest, AHandlerThatEndsItsOwnRegistrationFinishesItsCall) {
    const auto source = ComPtr<Source>::adopt(new Source);
    auto held = std::make_shared<int>(0);
    watched = held;
    held_after_removal = false;
    Registration registration;
    registration = {source, &Source::add_Changed, &Source::remove_Changed,
                    [&registration, kept = std::move(held)](ICoreWebView2Controller*, IUnknown*) {
                        registration.reset();
                        // What the handler holds outlives the removal until the call returns.
                        held_after_removal = !watched.expired();
                        return S_OK;
                    }};
    source->raise();
    EXPECT_TRUE(held_after_removal);
    EXPECT_EQ(source->removed, std::vector<std::int64_t>{1});
    EXPECT_TRUE(watched.expired()) << "the handler was not released after its call";
}

}  // namespace
