#pragma once

#include "completion.h"

#include <QList>

#include <QCoroSignal>
#include <QCoroTask>

#include <memory>

// One at a time, in arrival order: a caller awaits its turn and releases it when done, whatever
// happened meanwhile.
class TurnQueue {
public:
    QCoro::Task<> waitForTurn()
    {
        while (_busy) {
            const auto turn = std::make_shared<Completion>();
            _waiting.append(turn);
            co_await qCoro(turn.get(), &Completion::done);
        }
        _busy = true;
    }

    // The owner is going: no one waiting is let in any more, and their frames are left to end
    // with whoever owns them.
    void abandon() { _waiting.clear(); }

    void release()
    {
        _busy = false;
        if (!_waiting.isEmpty())
            _waiting.takeFirst()->finish();
    }

private:
    bool _busy = false;
    QList<std::shared_ptr<Completion>> _waiting;
};
