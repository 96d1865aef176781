#pragma once

#include <QObject>

#include <functional>
#include <utility>

namespace palaverix {

// A function run once on the next pass of the event loop, however often it
// was asked for before that: many data arrivals make one tick, and a tick
// never runs inside another. cancel() drops a run that is still pending.
class CoalescedCall {
public:
    CoalescedCall(QObject* context, std::function<void()> run)
        : m_context(context), m_run(std::move(run)) {}

    void schedule() {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                if (!m_pending)
                    return;
                m_pending = false;
                m_run();
            },
            Qt::QueuedConnection);
    }
    void cancel() { m_pending = false; }

private:
    QObject* m_context; // owns this object; a run pending at its end is dropped
    std::function<void()> m_run;
    bool m_pending = false;
};

} // namespace palaverix
