/*
 * Keeps a Session on a Qt thread of its own by posting each use of it as a queued job to
 * m_context, which lives there. The constructor and destructor wait for their job, so the session
 * is made and destroyed on that thread.
 */
#include "SessionThread.h"

#include "platform/CommControl.h"

namespace Quarvzt {

SessionThread::SessionThread(std::function<std::unique_ptr<CommControl>()> makePort) : m_context(new QObject)
{
    m_context->moveToThread(&m_thread);
    m_thread.start();
    std::promise<void> made;
    post([&] {
        m_session = std::make_unique<Session>(makePort());
        m_session->setInterruptCheck([this] { return m_cancel.load(); });
        made.set_value();
    });
    made.get_future().wait();
}

SessionThread::~SessionThread()
{
    cancel();
    {
        std::lock_guard<std::mutex> one(m_calls);
        std::promise<void> gone;
        // The port is released and nothing is sent (the link's own close is close()).
        post([&] {
            m_session.reset();
            gone.set_value();
        });
        gone.get_future().wait();
    }
    m_thread.quit();
    m_thread.wait();
    delete m_context; // its thread has ended
}

void SessionThread::close(const std::function<void()> &meanwhile)
{
    // Must come before call(), which waits for the lock the running call holds and then clears the
    // flag for its own job.
    cancel();
    call([](Session &s) { s.close(); return 0; }, meanwhile);
}

void SessionThread::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

} // namespace Quarvzt
