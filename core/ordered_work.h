// cOrderedWork: jobs done on a few threads of their own (core/io_threads.h), whose results
// the caller takes back in the order it handed the jobs out. A batch that writes many files
// creates and fills them side by side this way, and still sees each file's outcome, and puts
// it in place, in the order a run of one file after the other would. Without threads each
// job is done by Hand itself, at once, in the calling thread.
//
// A job that throws gives its exception to the Take of its result. Results not taken when
// the object is destroyed are destroyed with it (a file written and not put in place is then
// removed, as cAtomicFile does).
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/io_threads.h"

namespace quillon {

template <class T>
class cOrderedWork {
public:
    explicit cOrderedWork(int threads = IoThreads()) : m_threadCount(threads > 0 ? size_t(threads) : 0) {}
    ~cOrderedWork() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        for (auto& t : m_threads) t.join();
    }
    cOrderedWork(const cOrderedWork&) = delete;
    cOrderedWork& operator=(const cOrderedWork&) = delete;

    // How many jobs may wait beyond the one taken next before the caller takes one: enough
    // to keep every thread busy, few enough to hold little memory.
    size_t Ahead() const { return 4 * m_threadCount; }
    // Jobs handed out whose results were not taken yet.
    size_t Waiting() const {
        std::lock_guard lock(m_mutex);
        return m_slots.size();
    }

    void Hand(std::function<T()> job) {
        if (m_threadCount == 0) {
            tSlot slot;
            Do(slot, job);
            m_slots.push_back(std::move(slot));
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            // The threads start with the first job: a batch of a few files makes none.
            while (m_threads.size() < m_threadCount) m_threads.emplace_back([this] { Run(); });
            m_slots.push_back(tSlot{std::move(job)});
        }
        m_work.notify_one();
    }

    // The result of the oldest job not taken yet; waits for it. Only after a Hand.
    T Take() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_slots.front().done; });
        tSlot slot = std::move(m_slots.front());
        m_slots.pop_front();
        if (m_started > 0) --m_started;
        lock.unlock();
        if (slot.error) std::rethrow_exception(slot.error);
        return std::move(*slot.result);
    }

private:
    struct tSlot {
        std::function<T()> job;
        std::optional<T> result{};
        std::exception_ptr error{};
        bool done = false;
    };

    static void Do(tSlot& slot, const std::function<T()>& job) {
        try {
            slot.result.emplace(job());
        } catch (...) {
            slot.error = std::current_exception();
        }
        slot.done = true;
    }

    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return m_stop || m_started < m_slots.size(); });
            if (m_stop) return;
            // A slot stays where it is until its result is taken, so it can be filled outside
            // the lock (a deque keeps its elements in place as it grows and shrinks at its ends).
            tSlot& slot = m_slots[m_started++];
            std::function<T()> job = std::move(slot.job);
            lock.unlock();
            tSlot done;
            Do(done, job);
            lock.lock();
            slot.result = std::move(done.result);
            slot.error = done.error;
            slot.done = true;
            m_ready.notify_all();
        }
    }

    const size_t m_threadCount;
    std::vector<std::thread> m_threads;
    mutable std::mutex m_mutex;       // guards what follows
    std::condition_variable m_work;   // for the threads: a job handed out, or the end
    std::condition_variable m_ready;  // for the caller: a result ready
    std::deque<tSlot> m_slots;        // from the next result to take on
    size_t m_started = 0;             // how many of m_slots' first ones a thread has taken up
    bool m_stop = false;
};

}  // namespace quillon
