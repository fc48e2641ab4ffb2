#pragma once

#include "Session.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

class CommControl;

namespace Quarvzt {

// A Session on a thread of its own, with its own event loop, for programs
// whose threads Qt did not start: any thread may call it, one call at a time.
// Each call runs there while its caller waits; cancel() and close(), from any
// thread, end the call under way at once (Interrupted). The port is made on
// that thread, and the session ends there.
class SessionThread
{
public:
    // How often a waiting caller is given the chance to cancel.
    static constexpr int kSliceMs = 20;
    static constexpr int kSpinUs = 200;

    explicit SessionThread(std::function<std::unique_ptr<CommControl>()> makePort);
    ~SessionThread();
    SessionThread(const SessionThread &) = delete;
    SessionThread &operator=(const SessionThread &) = delete;

    // Runs f(session) on the session's thread and gives its result; while it
    // runs, meanwhile() is called on this thread every kSliceMs. A call from
    // another thread waits for this one to end.
    template <typename F>
    auto call(F f, const std::function<void()> &meanwhile = {}) -> decltype(f(std::declval<Session &>()))
    {
        std::lock_guard<std::mutex> one(m_calls);
        m_cancel = false;
        using R = decltype(f(std::declval<Session &>()));
        std::packaged_task<R()> task([this, &f] {
            m_session->clearInterrupted();
            return f(*m_session);
        });
        std::future<R> done = task.get_future();
        post([&task] { task(); });
        // A quick call is back before a sleeping caller could be woken.
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready
               && std::chrono::steady_clock::now() < spinUntil)
            std::this_thread::yield();
        while (done.wait_for(std::chrono::milliseconds(kSliceMs)) != std::future_status::ready) {
            if (meanwhile)
                meanwhile();
        }
        return done.get();
    }

    // Ends the call under way, if any, as Ctrl+C does: its wait ends and it
    // gives Interrupted. Safe from any thread, at any time.
    void cancel() { m_cancel = true; }
    // Cancels the call under way, then closes the link and the port (waiting
    // for the adapter's confirmation as Session::close does). Later calls
    // find the link closed.
    void close(const std::function<void()> &meanwhile = {});

private:
    void post(std::function<void()> job);

    QThread m_thread;
    QObject *m_context; // lives on m_thread; jobs run in its name
    std::unique_ptr<Session> m_session;
    std::mutex m_calls;
    std::atomic<bool> m_cancel{false};
};

} // namespace Quarvzt
