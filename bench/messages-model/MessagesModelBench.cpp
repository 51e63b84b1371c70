// Loads a phone's threads and messages into the messages model through the wire, at 1,000, 10,000
// and 100,000 threads, then measures how long one incoming text takes to reconcile (the text, the
// reloaded first page of threads and the open conversation's page), beside parsing the same bytes
// with the general JSON parser.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/messages/MessagesModel.h"
#include "platform/dispatch/MainQueue.h"
#include "support/messages/MessagesPhone.h"

using namespace tandril;
namespace phone = tandril::testing::phone;
using Steady = std::chrono::steady_clock;

namespace {

const std::string placeholder = "00000000-0000-4000-8000-000000000000";
const Uuid placeholderId = *Uuid::parse(placeholder);

// A payload whose request id is patched in place for each request.
struct Template {
    Bytes bytes;
    std::size_t at = 0;
    explicit Template(Bytes b) : bytes(std::move(b)) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        at = text.find(placeholder);
    }
    const Bytes& with(const Uuid& id) {
        const std::string t = id.lower();
        std::memcpy(bytes.data() + at, t.data(), t.size());
        return bytes;
    }
};

double toSeconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

struct Phone {
    std::vector<SmsThreadSummary> threads;                 // newest first
    std::vector<Template> threadPages;                     // pages of 30
    std::vector<Template> messagePages;                    // one page per thread
    std::size_t bytes = 0;

    Phone(std::size_t threadCount, std::size_t messagesPerThread) {
        for (std::size_t i = 0; i < threadCount; ++i) {
            const auto id = static_cast<std::int64_t>(threadCount - i);
            const std::string number = "+1555" + std::to_string(1000000 + id);
            threads.push_back(SmsThreadSummary{id, {number}, "See you at the station around six, bring the tickets", 1'700'000'000'000 + id * 1000, id % 3,
                                               {id % 2 ? "Contact " + std::to_string(id) : ""}, {}});
        }
        for (std::size_t start = 0; start < threadCount; start += MessagesModel::threadsPage) {
            const std::size_t end = std::min(threadCount, start + static_cast<std::size_t>(MessagesModel::threadsPage));
            std::vector<SmsThreadSummary> page(threads.begin() + static_cast<std::ptrdiff_t>(start), threads.begin() + static_cast<std::ptrdiff_t>(end));
            std::optional<MessagesCursor> next;
            if (end < threadCount) next = MessagesCursor{page.back().date, page.back().id};
            threadPages.emplace_back(phone::threads(placeholderId, page, next));
            bytes += threadPages.back().bytes.size();
        }
        for (const auto& t : threads) {
            std::vector<SmsMessage> page;
            for (std::size_t k = 0; k < messagesPerThread; ++k) {
                const auto id = t.id * 1000 + static_cast<std::int64_t>(k);
                page.push_back(SmsMessage{id, t.id, t.addresses[0], "Message " + std::to_string(k) + " of the thread, with a little text in it.",
                                          t.date - static_cast<std::int64_t>(k) * 60000, k % 2 ? SmsBox::sent : SmsBox::inbox, true, false, {}});
            }
            messagePages.emplace_back(phone::thread(placeholderId, t.id, page, std::nullopt));
            bytes += messagePages.back().bytes.size();
        }
    }
};

struct Rig {
    ManualClock clock;
    MainQueue queue{clock, "bench"};
    MessagesModel model{queue};
    Uuid channel = Uuid::random();
    std::vector<nlohmann::json> sent;
    const std::string device = "bench-phone";

    Rig() {
        model.attachmentCache.reset();
        model.connect(device, "Bench", channel, [this](const nlohmann::json& r) { sent.push_back(r); });
        model.receive(phone::capabilities({true, true, true, true, 100, 200, 2000}), device, channel);
        model.setVisible(true);
    }
    Uuid last(const char* type) {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if ((*it)["type"] == type) return *Uuid::parse((*it)["requestId"].get<std::string>());
        std::abort();
    }
};

// Loads every thread page and every thread's messages; returns the time spent in the model.
double load(Rig& rig, Phone& p) {
    Steady::duration spent{};
    for (std::size_t page = 0; page < p.threadPages.size(); ++page) {
        auto start = Steady::now();
        if (page > 0) rig.model.listThreads(rig.device, true);
        spent += Steady::now() - start;
        const Bytes& bytes = p.threadPages[page].with(rig.last("messages-list-threads"));
        start = Steady::now();
        rig.model.receive(bytes, rig.device, rig.channel);
        spent += Steady::now() - start;
        rig.sent.clear();
    }
    for (std::size_t i = 0; i < p.threads.size(); ++i) {
        auto start = Steady::now();
        rig.model.open(p.threads[i].id);
        spent += Steady::now() - start;
        const Bytes& bytes = p.messagePages[i].with(rig.last("messages-list-thread"));
        start = Steady::now();
        rig.model.receive(bytes, rig.device, rig.channel);
        spent += Steady::now() - start;
        rig.sent.clear();
    }
    return toSeconds(spent);
}

double rawParse(const std::vector<const Bytes*>& payloads) {
    const auto start = Steady::now();
    std::size_t keys = 0;
    for (const Bytes* b : payloads) keys += nlohmann::json::parse(b->begin(), b->end()).size();
    if (keys == 0) std::abort();
    return toSeconds(Steady::now() - start);
}

struct Reconcile {
    double ours;
    double raw;
};

// Lists the threads after the first page again, through the wire, as paging down the list does.
void relist(Rig& rig, Phone& p) {
    if (rig.model.devices->at(rig.device).threads.size() == p.threads.size()) return;
    for (std::size_t page = 1; page < p.threadPages.size(); ++page) {
        rig.model.listThreads(rig.device, true);
        rig.model.receive(p.threadPages[page].with(rig.last("messages-list-threads")), rig.device, rig.channel);
        rig.sent.clear();
    }
}

// One incoming text into a model holding all of `p`: the text itself (with the contact-name
// lookup the app's notification does), then the phone's answers to the two reloads it causes. The
// reloaded first page replaces the list, so the other pages are listed again before every round.
Reconcile reconcile(Rig& rig, Phone& p, int rounds) {
    rig.model.open(p.threads[0].id);
    rig.model.receive(p.messagePages[0].with(rig.last("messages-list-thread")), rig.device, rig.channel);
    std::size_t heard = 0;
    rig.model.onIncoming = [&heard](const std::string&, const SmsIncoming&, const std::optional<std::string>&) { ++heard; };
    const Bytes incoming = phone::incoming({p.threads[0].addresses[0], "Running late, ten minutes", 1'800'000'000'000, 1'800'000'000'000, false, std::nullopt});
    std::vector<double> ours, raw;
    for (int r = -3; r < rounds; ++r) {
        relist(rig, p);
        if (rig.model.devices->at(rig.device).threads.size() != p.threads.size()) std::abort();
        rig.sent.clear();
        auto start = Steady::now();
        rig.model.receive(incoming, rig.device, rig.channel);
        auto spent = Steady::now() - start;
        const Bytes& threads = p.threadPages[0].with(rig.last("messages-list-threads"));
        const Bytes& thread = p.messagePages[0].with(rig.last("messages-list-thread"));
        start = Steady::now();
        rig.model.receive(threads, rig.device, rig.channel);
        rig.model.receive(thread, rig.device, rig.channel);
        spent += Steady::now() - start;
        const double parsed = rawParse({&incoming, &threads, &thread});
        if (r < 0) continue;  // warming up
        ours.push_back(toSeconds(spent));
        raw.push_back(parsed);
    }
    rig.model.onIncoming = nullptr;
    if (heard != std::size_t(rounds + 3)) std::abort();
    std::sort(ours.begin(), ours.end());
    std::sort(raw.begin(), raw.end());
    return {ours[ours.size() / 2], raw[raw.size() / 2]};
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The model's cache folder lives in a private temporary HOME.
    const auto home = std::filesystem::temp_directory_path() / ("tandril-bench-messages-" + Uuid::random().lower());
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);

    const std::vector<std::size_t> sizes{1000, 10000, 100000};
    std::vector<Reconcile> reconciled;
    std::vector<double> loads;
    for (const std::size_t threads : sizes) {
        Phone p(threads, 10);
        Rig rig;
        const double loaded = load(rig, p);
        std::vector<const Bytes*> all;
        for (auto& t : p.threadPages) all.push_back(&t.bytes);
        for (auto& t : p.messagePages) all.push_back(&t.bytes);
        const double parsed = rawParse(all);
        if (rig.model.devices->at(rig.device).threads.size() != threads) {
            std::fprintf(stderr, "load incomplete\n");
            return 1;
        }
        std::printf("load %6zu threads, %7zu messages (%.1f MB): model %.3f s, raw JSON parse %.3f s, ratio %.2f\n", threads,
                    threads * 10, static_cast<double>(p.bytes) / 1e6, loaded, parsed, parsed / loaded);
        const Reconcile r = reconcile(rig, p, threads >= 100000 ? 11 : 21);
        std::printf("reconcile one incoming text with %6zu threads: model %.1f us, raw JSON parse %.1f us, ratio %.2f\n",
                    threads, r.ours * 1e6, r.raw * 1e6, r.raw / r.ours);
        std::fflush(stdout);
        reconciled.push_back(r);
        loads.push_back(loaded);
    }
    std::printf("reconcile from 1,000 to 100,000 threads: %.1f us -> %.1f us (x%.2f for x100 threads)\n",
                reconciled.front().ours * 1e6, reconciled.back().ours * 1e6, reconciled.back().ours / reconciled.front().ours);
    std::printf("load from 1,000 to 100,000 threads: %.3f s -> %.3f s (x%.1f for x100 threads)\n", loads.front(), loads.back(),
                loads.back() / loads.front());
    std::error_code error;
    std::filesystem::remove_all(home, error);
    // The limit is parsing the same three payloads with the general JSON parser, at 100,000 threads.
    const Reconcile& last = reconciled.back();
    std::printf("messages-model: ours=%.1f us limit=%.1f us ratio=%.2f\n", last.ours * 1e6, last.raw * 1e6, last.raw / last.ours);
    return 0;
}
