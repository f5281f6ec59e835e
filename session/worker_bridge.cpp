#include "session/worker_bridge.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"

// What one question or message of the worker holds while it is handed over:
// the answer, and for the province choice the copy of the province data's
// names and counts that the host reads. Shared by the worker and the posted
// call, so that neither outlives what the other still uses.
struct WorkerBridge::Pending {
    bool done = false; // under Shared::lock
    int32_t result = 1;
    int32_t confirmed = 0;
    int32_t selection[PROVINCE_COUNT] = {};
    bool yes = false;
    UpdatePackage package{};
    std::vector<ProvinceEntry> entries;
};

// The progress that one delivery hands over: the last of each kind.
struct WorkerBridge::ProgressSlot {
    bool hasRange = false;
    int32_t lower = 0;
    int32_t upper = 0;
    bool hasText = false;
    std::string text; // GBK
    bool hasPos = false;
    int32_t pos = 0;
    bool textAfterPos = false; // the last text came after the last position
};

namespace {

// Two progress texts that differ only in their numbers ("已更新 37.50%" and
// "已更新 37.62%"): the later may stand for both.
bool SameButNumbers(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        while (i < a.size() && a[i] >= '0' && a[i] <= '9') {
            ++i;
        }
        while (j < b.size() && b[j] >= '0' && b[j] <= '9') {
            ++j;
        }
        if (i == a.size() || j == b.size()) {
            return i == a.size() && j == b.size();
        }
        if (a[i++] != b[j++]) {
            return false;
        }
    }
}

// Whether two positions fall in the same whole percent of the range (any
// two do in an empty range).
bool SamePercent(int32_t a, int32_t b, int32_t lower, int32_t upper) {
    if (upper <= lower) {
        return true;
    }
    const int64_t span = static_cast<int64_t>(upper) - lower;
    return (static_cast<int64_t>(a) - lower) * 100 / span ==
           (static_cast<int64_t>(b) - lower) * 100 / span;
}

} // namespace

WorkerBridge::WorkerBridge(UpdateHost& host, UiDispatcher& dispatcher,
                           std::function<bool()> connected,
                           std::function<void(const DownloadMessage&)> onDownloadMessage)
    : m_connected(std::move(connected)), m_onDownloadMessage(std::move(onDownloadMessage)),
      m_uiThread(std::this_thread::get_id()), m_shared(std::make_shared<Shared>()) {
    m_shared->host = &host;
    m_shared->dispatcher = &dispatcher;
}

void WorkerBridge::PostToUi(std::function<void()> call) {
    std::shared_ptr<Shared> shared = m_shared;
    std::lock_guard<std::mutex> lock(shared->lock);
    if (!shared->attached) {
        return;
    }
    // Progress after this call goes into a delivery posted after it.
    shared->progress = nullptr;
    shared->dispatcher->Post([shared, call] {
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            if (!shared->attached) {
                return;
            }
        }
        call();
    });
}

void WorkerBridge::PostDownloadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    DownloadMessage m{message, wParam, lParam};
    PostToUi([this, m] { m_onDownloadMessage(m); });
}

void WorkerBridge::EnableButton(int32_t, bool) {}

void WorkerBridge::PostToHost(std::function<void(UpdateHost&)> call) {
    if (OnUiThread()) {
        if (m_shared->attached) {
            call(*m_shared->host);
        }
        return;
    }
    std::shared_ptr<Shared> shared = m_shared;
    PostToUi([shared, call] {
        UpdateHost* host = nullptr;
        {
            std::lock_guard<std::mutex> lock(shared->lock);
            if (!shared->attached) {
                return;
            }
            host = shared->host;
        }
        call(*host);
    });
}

void WorkerBridge::PostProgress(const std::function<bool(const ProgressSlot&)>& join,
                                const std::function<void(ProgressSlot&)>& store) {
    std::shared_ptr<Shared> shared = m_shared;
    std::shared_ptr<ProgressSlot> slot;
    {
        std::lock_guard<std::mutex> lock(shared->lock);
        if (!shared->attached) {
            return;
        }
        if (shared->progress != nullptr && join(*shared->progress)) {
            store(*shared->progress); // its delivery is on its way
            return;
        }
        slot = std::make_shared<ProgressSlot>();
        store(*slot);
        shared->progress = slot;
        shared->dispatcher->Post([shared, slot] {
            ProgressSlot taken;
            UpdateHost* host = nullptr;
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                if (!shared->attached) {
                    return;
                }
                if (shared->progress == slot) {
                    shared->progress = nullptr;
                }
                taken = *slot;
                host = shared->host;
            }
            if (taken.hasRange) {
                host->SetProgressRange(taken.lower, taken.upper);
            }
            // The text and the position in the order of their last calls, as
            // the worker made them: whoever watches either sees the other as
            // the worker had it then.
            if (taken.hasText && !taken.textAfterPos) {
                host->SetProgressText(taken.text);
            }
            if (taken.hasPos) {
                host->SetProgressPos(taken.pos);
            }
            if (taken.hasText && taken.textAfterPos) {
                host->SetProgressText(taken.text);
            }
        });
    }
}

void WorkerBridge::SetProgressText(const std::string& gbkText) {
    if (OnUiThread()) {
        PostToHost([gbkText](UpdateHost& host) { host.SetProgressText(gbkText); });
        return;
    }
    PostProgress(
        [&](const ProgressSlot& slot) {
            return !slot.hasText || SameButNumbers(slot.text, gbkText);
        },
        [&](ProgressSlot& slot) {
            slot.hasText = true;
            slot.text = gbkText;
            slot.textAfterPos = true;
        });
}

void WorkerBridge::SetProgressRange(int32_t lower, int32_t upper) {
    if (OnUiThread()) {
        PostToHost([lower, upper](UpdateHost& host) { host.SetProgressRange(lower, upper); });
        return;
    }
    // A new range starts a new run: never folded into the last one's steps.
    PostProgress([](const ProgressSlot&) { return false; },
                 [&](ProgressSlot& slot) {
                     slot.hasRange = true;
                     slot.lower = lower;
                     slot.upper = upper;
                     m_shared->progressLower = lower;
                     m_shared->progressUpper = upper;
                 });
}

void WorkerBridge::SetProgressPos(int32_t pos) {
    if (OnUiThread()) {
        PostToHost([pos](UpdateHost& host) { host.SetProgressPos(pos); });
        return;
    }
    // A position in the next whole percent starts a delivery of its own.
    PostProgress(
        [&](const ProgressSlot& slot) {
            return !slot.hasPos ||
                   SamePercent(slot.pos, pos, m_shared->progressLower, m_shared->progressUpper);
        },
        [&](ProgressSlot& slot) {
            slot.hasPos = true;
            slot.pos = pos;
            slot.textAfterPos = false;
        });
}

bool WorkerBridge::Ask(const std::function<void(UpdateHost&)>& call,
                       const std::shared_ptr<Pending>& pending) {
    if (OnUiThread()) {
        if (m_shared->closing || !m_shared->attached) {
            return false;
        }
        call(*m_shared->host);
        return true;
    }
    std::shared_ptr<Shared> shared = m_shared;
    {
        std::lock_guard<std::mutex> lock(shared->lock);
        if (shared->closing || !shared->attached) {
            return false;
        }
    }
    PostToUi([shared, pending, call] {
        UpdateHost* host = nullptr;
        {
            std::lock_guard<std::mutex> lock(shared->lock);
            if (shared->closing || !shared->attached) {
                return; // the worker no longer waits: nothing is asked or shown
            }
            host = shared->host;
        }
        call(*host);
        {
            std::lock_guard<std::mutex> lock(shared->lock);
            pending->done = true;
        }
        shared->answered.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->lock);
    shared->answered.wait(lock, [&] { return pending->done || shared->closing; });
    return pending->done;
}

int32_t WorkerBridge::SelectProvinces(const UpdatePackage* package, uint32_t capacity,
                                      int32_t* confirmed, int32_t selection[PROVINCE_COUNT]) {
    // The province request is the update worker's, which waits for it. Made
    // on the user-interface thread it would run a modal dialog inside
    // whatever handler made it: refused as not confirmed.
    if (OnUiThread()) {
        LogWrite(__FILE__, __LINE__, __func__,
                 "province request on the user-interface thread refused");
        return 1;
    }
    auto pending = std::make_shared<Pending>();
    // The host gets names and counts only, in storage of its own: a host whose
    // dialog outlives a cancelled question never reads the worker's package.
    if (package != nullptr) {
        const ProvinceSection& from = package->provinceData;
        pending->package.provinceData.recordSize = from.recordSize;
        pending->entries.resize(from.entryCount);
        for (uint32_t i = 0; i < from.entryCount; ++i) {
            std::memcpy(pending->entries[i].name, from.entries[i].name,
                        sizeof pending->entries[i].name);
            pending->entries[i].recordCount = from.entries[i].recordCount;
            pending->entries[i].records = nullptr;
        }
        pending->package.provinceData.entryCount = from.entryCount;
        pending->package.provinceData.entries = pending->entries.data();
    }
    Pending* p = pending.get();
    bool answered = Ask(
        [p, capacity](UpdateHost& host) {
            p->result = host.SelectProvinces(&p->package, capacity, &p->confirmed, p->selection);
        },
        pending);
    if (!answered || pending->result != 0) {
        return 1;
    }
    *confirmed = pending->confirmed;
    std::memcpy(selection, pending->selection, sizeof pending->selection);
    return 0;
}

void WorkerBridge::ShowMessage(const std::string& gbkText, const std::string& gbkCaption,
                               MessageIcon icon) {
    auto pending = std::make_shared<Pending>();
    Ask([gbkText, gbkCaption,
         icon](UpdateHost& host) { host.ShowMessage(gbkText, gbkCaption, icon); },
        pending);
}

bool WorkerBridge::AskYesNo(const std::string& gbkText, const std::string& gbkCaption) {
    auto pending = std::make_shared<Pending>();
    Pending* p = pending.get();
    bool answered = Ask(
        [p, gbkText, gbkCaption](UpdateHost& host) { p->yes = host.AskYesNo(gbkText, gbkCaption); },
        pending);
    return answered && pending->yes;
}

bool WorkerBridge::IsDeviceConnected() {
    // Under the lock: Detach, and the owner's going after it, wait for the answer.
    std::lock_guard<std::mutex> lock(m_shared->lock);
    return m_shared->attached && m_connected && m_connected();
}

void WorkerBridge::BeginClose() {
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        if (m_shared->closing) {
            return;
        }
        m_shared->closing = true;
    }
    m_shared->answered.notify_all();
    if (m_shared->attached) {
        m_shared->host->CancelQuestions();
    }
}

void WorkerBridge::Detach() {
    std::lock_guard<std::mutex> lock(m_shared->lock);
    m_shared->attached = false;
    m_shared->host = nullptr;
    m_shared->dispatcher = nullptr;
    m_shared->progress = nullptr;
}
