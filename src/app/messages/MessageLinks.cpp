#include "app/messages/MessageLinks.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>

#include "app/messages/MessagesText.h"
#include "app/messages/MessagesWire.h"
#include "platform/common/Bytes.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/common/Utf8.h"

namespace tandril {

namespace {

using Text = std::u32string;

bool asciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool asciiAlnum(char32_t c) { return asciiLetter(c) || asciiDigit(c); }
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

std::string ascii(const Text& text, std::size_t start, std::size_t end) {
    std::string out;
    for (std::size_t i = start; i < end; ++i) tandril::appendUtf8(out, text[i]);
    return out;
}

bool equalsIgnoringCase(const Text& text, std::size_t start, std::size_t end, std::string_view word) {
    if (end - start != word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (lower(text[start + k]) != static_cast<char32_t>(word[k])) return false;
    return true;
}

const std::vector<std::string_view>& topLevelDomains() {
    static const std::vector<std::string_view> list{
        "com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io", "co", "app", "dev", "me", "tv", "uk",
        "us", "ca", "de", "fr", "es", "it", "nl", "be", "ch", "at", "se", "no", "dk", "fi", "pl", "cz", "pt", "ie",
        "au", "nz", "jp", "cn", "in", "br", "mx", "ru", "kr", "eu", "ly", "gl", "to", "ai", "xyz", "online", "site"};
    return list;
}

// A dotted host name ending in a known top-level domain; returns its end or `start` when none.
std::size_t hostEnd(const Text& text, std::size_t start, bool requireKnownDomain) {
    std::size_t i = start;
    std::size_t labels = 0;
    std::size_t lastLabel = start;
    std::size_t end = start;
    while (i < text.size()) {
        const std::size_t labelStart = i;
        while (i < text.size() && (asciiAlnum(text[i]) || text[i] == '-')) ++i;
        if (i == labelStart || text[labelStart] == '-' || text[i - 1] == '-') break;
        ++labels;
        lastLabel = labelStart;
        end = i;
        if (i + 1 < text.size() && text[i] == '.' && asciiAlnum(text[i + 1])) {
            ++i;
            continue;
        }
        break;
    }
    if (labels < 2) return start;
    bool letters = end - lastLabel >= 2;
    for (std::size_t k = lastLabel; k < end; ++k)
        if (!asciiLetter(text[k])) letters = false;
    if (!letters) return start;
    if (requireKnownDomain) {
        const std::string tld = ascii(text, lastLabel, end);
        std::string lowered;
        for (char c : tld) lowered.push_back(static_cast<char>(lower(static_cast<unsigned char>(c))));
        if (std::find(topLevelDomains().begin(), topLevelDomains().end(), lowered) == topLevelDomains().end()) return start;
    }
    return end;
}

bool urlCharacter(char32_t c) { return c > 0x20 && c < 0x7F && c != '<' && c != '>' && c != '"' && c != '`'; }

// The rest of a URL after its host: a path, query or fragment, without trailing punctuation.
std::size_t urlTail(const Text& text, std::size_t i) {
    std::size_t end = i;
    while (end < text.size() && urlCharacter(text[end])) ++end;
    while (end > i) {
        const char32_t c = text[end - 1];
        if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'' || c == ']' || c == '}') {
            --end;
        } else if (c == ')') {
            const auto open = std::count(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end), U'(');
            const auto close = std::count(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end), U')');
            if (close > open) --end;
            else break;
        } else {
            break;
        }
    }
    return end;
}

using Match = MessageLinks::Match;

struct Scanner {
    const Text& text;
    std::vector<std::size_t> utf16;  // UTF-16 offset of every scalar, and of the end

    explicit Scanner(const Text& t) : text(t) {
        utf16.reserve(t.size() + 1);
        std::size_t offset = 0;
        for (char32_t c : t) {
            utf16.push_back(offset);
            offset += messagestext::utf16Length(c);
        }
        utf16.push_back(offset);
    }

    Match make(Match::Type type, std::size_t start, std::size_t end) const {
        Match m;
        m.type = type;
        m.location = utf16[start];
        m.length = utf16[end] - utf16[start];
        return m;
    }

    bool boundaryBefore(std::size_t i) const { return i == 0 || !messagestext::isAlphanumeric(text[i - 1]); }
    bool boundaryAfter(std::size_t end) const { return end >= text.size() || !messagestext::isAlphanumeric(text[end]); }

    // scheme://... or mailto:...
    std::optional<Match> schemeURL(std::size_t i) const {
        if (!asciiLetter(text[i])) return std::nullopt;
        std::size_t k = i;
        while (k < text.size() && (asciiAlnum(text[k]) || text[k] == '+' || text[k] == '.' || text[k] == '-')) ++k;
        if (k >= text.size() || text[k] != ':') return std::nullopt;
        if (equalsIgnoringCase(text, i, k, "mailto")) {
            const std::size_t end = urlTail(text, k + 1);
            if (end == k + 1) return std::nullopt;
            auto m = make(Match::Type::link, i, end);
            m.url = ascii(text, i, end);
            return m;
        }
        if (k + 2 >= text.size() || text[k + 1] != '/' || text[k + 2] != '/') return std::nullopt;
        const std::size_t end = urlTail(text, k + 3);
        auto m = make(Match::Type::link, i, end);
        m.url = ascii(text, i, end);
        return m;
    }

    std::optional<Match> email(std::size_t i) const {
        const auto localChar = [](char32_t c) { return asciiAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; };
        std::size_t k = i;
        while (k < text.size() && localChar(text[k])) ++k;
        if (k == i || k >= text.size() || text[k] != '@' || text[i] == '.') return std::nullopt;
        const std::size_t end = hostEnd(text, k + 1, false);
        if (end == k + 1 || !boundaryAfter(end)) return std::nullopt;
        auto m = make(Match::Type::link, i, end);
        m.url = "mailto:" + ascii(text, i, end);
        return m;
    }

    // www.example.org/path, or example.com with a known top-level domain.
    std::optional<Match> bareURL(std::size_t i) const {
        if (!asciiAlnum(text[i])) return std::nullopt;
        const bool www = i + 4 <= text.size() && equalsIgnoringCase(text, i, i + 4, "www.");
        const std::size_t host = hostEnd(text, i, !www);
        if (host == i) return std::nullopt;
        std::size_t end = host;
        if (end < text.size() && (text[end] == '/' || text[end] == '?' || text[end] == '#')) end = urlTail(text, end);
        if (end < text.size() && text[end] == '@') return std::nullopt;
        if (!boundaryAfter(end)) return std::nullopt;
        auto m = make(Match::Type::link, i, end);
        m.url = "http://" + ascii(text, i, end);
        return m;
    }

    static bool streetSuffix(const Text& text, std::size_t start, std::size_t end) {
        static const std::vector<std::string_view> words{
            "street", "st", "avenue", "ave", "av", "road", "rd", "boulevard", "blvd", "lane", "ln", "drive", "dr",
            "way", "court", "ct", "place", "pl", "square", "sq", "terrace", "ter", "parkway", "pkwy", "highway",
            "hwy", "loop", "circle", "cir", "trail", "trl", "row", "crescent", "close", "plaza", "alley"};
        for (auto w : words)
            if (equalsIgnoringCase(text, start, end, w)) return true;
        return false;
    }

    // A capitalised word (or an ordinal such as 5th); returns its end or `i`.
    std::size_t word(std::size_t i) const {
        if (i >= text.size()) return i;
        std::size_t k = i;
        if (asciiDigit(text[k])) {
            while (k < text.size() && asciiDigit(text[k])) ++k;
            const std::size_t digitsEnd = k;
            while (k < text.size() && asciiLetter(text[k]) && k - digitsEnd < 2) ++k;
            return k - digitsEnd == 2 ? k : i;
        }
        if (!(text[k] >= 'A' && text[k] <= 'Z')) return i;
        ++k;
        while (k < text.size() && (messagestext::isAlphanumeric(text[k]) || text[k] == '\'' || text[k] == '-')) ++k;
        return k;
    }

    // "12 Main Street", then optionally ", Springfield", ", IL" and a postal code.
    std::optional<Match> address(std::size_t i) const {
        std::size_t k = i;
        while (k < text.size() && asciiDigit(text[k]) && k - i < 7) ++k;
        if (k == i || k - i > 6 || k >= text.size() || text[k] != ' ') return std::nullopt;
        std::size_t end = 0;
        std::size_t cursor = k + 1;
        for (int words = 0; words < 5; ++words) {
            const std::size_t w = word(cursor);
            if (w == cursor) break;
            if (words > 0 && streetSuffix(text, cursor, w)) {
                end = w;
                if (end < text.size() && text[end] == '.') ++end;
                break;
            }
            if (w >= text.size() || text[w] != ' ') break;
            cursor = w + 1;
        }
        if (end == 0) return std::nullopt;
        // City: ", " and one to three capitalised words.
        std::size_t c = end;
        if (c + 2 < text.size() && text[c] == ',' && text[c + 1] == ' ') {
            std::size_t p = c + 2, last = c;
            for (int words = 0; words < 3; ++words) {
                const std::size_t w = word(p);
                if (w == p || asciiDigit(text[p])) break;
                last = w;
                if (w >= text.size() || text[w] != ' ' || w + 1 >= text.size() || !(text[w + 1] >= 'A' && text[w + 1] <= 'Z')) break;
                // A two-capital state code ends the city.
                if (w + 3 <= text.size() && text[w + 1] >= 'A' && text[w + 1] <= 'Z' && w + 2 < text.size() &&
                    text[w + 2] >= 'A' && text[w + 2] <= 'Z' && (w + 3 == text.size() || !asciiLetter(text[w + 3])))
                    break;
                p = w + 1;
            }
            if (last != c) end = last;
        }
        // State code and postal code.
        std::size_t s = end;
        if (s < text.size() && text[s] == ',') ++s;
        if (s + 3 <= text.size() && text[s] == ' ' && text[s + 1] >= 'A' && text[s + 1] <= 'Z' && text[s + 2] >= 'A' &&
            text[s + 2] <= 'Z' && (s + 3 == text.size() || !asciiLetter(text[s + 3]))) {
            end = s + 3;
            s = end;
        }
        if (s + 6 <= text.size() && text[s] == ' ') {
            std::size_t z = s + 1;
            while (z < text.size() && asciiDigit(text[z])) ++z;
            if (z - s - 1 == 5) {
                end = z;
                if (z + 5 <= text.size() && text[z] == '-' && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(z + 1),
                                                                       text.begin() + static_cast<std::ptrdiff_t>(z + 5), asciiDigit))
                    end = z + 5;
            }
        }
        if (!boundaryAfter(end)) return std::nullopt;
        return make(Match::Type::address, i, end);
    }

    std::optional<Match> phone(std::size_t i) const {
        const char32_t first = text[i];
        if (!(asciiDigit(first) || first == '+' || first == '(' || first == '*' || first == '#')) return std::nullopt;
        const auto phoneChar = [](char32_t c) {
            return asciiDigit(c) || c == '(' || c == ')' || c == '-' || c == '.' || c == '/' || c == '*' || c == '#' || c == ' ';
        };
        std::size_t k = i + 1;
        while (k < text.size() && phoneChar(text[k])) {
            if (text[k] == ' ' && (k + 1 >= text.size() || !(asciiDigit(text[k + 1]) || text[k + 1] == '('))) break;
            ++k;
        }
        std::size_t end = k;
        while (end > i + 1 && !(asciiDigit(text[end - 1]) || text[end - 1] == '#' || text[end - 1] == ')')) --end;
        if (!boundaryAfter(end)) return std::nullopt;
        std::size_t digits = 0;
        for (std::size_t p = i; p < end; ++p)
            if (asciiDigit(text[p])) ++digits;
        if (digits == 0) return std::nullopt;
        const bool marked = first == '+' || first == '*' || first == '#';
        if (!marked && digits < 7) return std::nullopt;
        // A calendar date is not a number to call.
        const std::string written = ascii(text, i, end);
        if (written.size() == 10 && (written[4] == '-' || written[4] == '/') && written[4] == written[7]) return std::nullopt;
        auto m = make(Match::Type::phone, i, end);
        m.number = written;
        return m;
    }
};

std::mutex& cacheMutex() {
    static std::mutex mutex;
    return mutex;
}

struct LinkCache {
    std::list<std::pair<std::string, std::vector<MessageLink>>> order;  // most recent first
    std::unordered_map<std::string, decltype(order)::iterator> index;
};

LinkCache& cache() {
    static LinkCache c;
    return c;
}

std::atomic<std::uint64_t> runs{0};

std::mutex& defaultsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<UserDefaults>& defaultsSlot() {
    static std::shared_ptr<UserDefaults> defaults;
    return defaults;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high << 4 | low));
        i += 2;
    }
    if (!tandril::validUtf8(out)) return std::nullopt;
    return out;
}

// Characters outside the unreserved set become %XX, as a URL builder writes a query value.
std::string percentEncoded(std::string_view text, std::string_view alsoAllowed) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                                c == '.' || c == '_' || c == '~' || alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos;
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

struct ParsedURL {
    std::string scheme;  // lower case
    std::string host;
};

// Scheme and host of an absolute URL; nothing when it does not read as one.
std::optional<ParsedURL> parseURL(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    ParsedURL parsed;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'));
        if (!ok) return std::nullopt;
        parsed.scheme.push_back(static_cast<char>(lower(static_cast<unsigned char>(c))));
    }
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '"') return std::nullopt;
    const std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        const auto at = authority.rfind('@');
        if (at != std::string_view::npos) authority.remove_prefix(at + 1);
        const auto port = authority.find(':');
        parsed.host = std::string(authority.substr(0, port));
    }
    return parsed;
}

}  // namespace

std::vector<MessageLinks::Match> MessageLinks::scan(const std::string& utf8Text) {
    const Text text = messagestext::scalars(utf8Text);
    const Scanner scanner(text);
    std::vector<Match> matches;
    std::size_t i = 0;
    while (i < text.size()) {
        std::optional<Match> found;
        std::size_t end = i;
        const auto take = [&](std::optional<Match> m) {
            if (found || !m) return;
            found = std::move(m);
        };
        if (scanner.boundaryBefore(i) || text[i] == '+' || text[i] == '(') {
            take(scanner.schemeURL(i));
            take(scanner.email(i));
            take(scanner.bareURL(i));
            take(scanner.address(i));
            take(scanner.phone(i));
        }
        if (found) {
            // Back from UTF-16 to the scalar index after the match.
            const std::size_t stop = found->location + found->length;
            end = i;
            while (end < text.size() && scanner.utf16[end] < stop) ++end;
            matches.push_back(std::move(*found));
            i = std::max(end, i + 1);
        } else {
            ++i;
        }
    }
    return matches;
}

std::vector<MessageLink> MessageLinks::detect(const std::string& text) {
    std::vector<MessageLink> links;
    if (text.empty()) return links;
    runs.fetch_add(1, std::memory_order_relaxed);
    const Text scalars = messagestext::scalars(text);
    std::vector<std::size_t> utf16;
    std::size_t offset = 0;
    for (char32_t c : scalars) {
        utf16.push_back(offset);
        offset += messagestext::utf16Length(c);
    }
    utf16.push_back(offset);
    for (const auto& match : scan(text)) {
        const MessageLink::Range range{match.location, match.length};
        switch (match.type) {
        case Match::Type::link: {
            const auto parsed = parseURL(match.url);
            if (!parsed || parsed->scheme.empty()) break;
            if (parsed->scheme == "mailto") {
                const std::string rest = match.url.size() > 7 ? match.url.substr(7) : std::string();
                if (rest.empty()) break;
                const auto decoded = percentDecoded(rest);
                links.push_back({MessageLink::Kind::email, range, decoded ? *decoded : rest});
            } else if (parsed->scheme == "http" || parsed->scheme == "https") {
                if (parsed->host.empty()) break;
                links.push_back({MessageLink::Kind::web, range, match.url});
            }
            break;
        }
        case Match::Type::phone: {
            if (match.number.empty() || !MessagesWire::addressValid(match.number)) break;
            std::size_t numeric = 0;
            for (char32_t c : messagestext::scalars(match.number))
                if (messagestext::isNumeric(c)) ++numeric;
            if (numeric <= 2) break;
            links.push_back({MessageLink::Kind::phone, range, match.number});
            break;
        }
        case Match::Type::address: {
            const auto begin = std::lower_bound(utf16.begin(), utf16.end(), match.location);
            const auto finish = std::lower_bound(utf16.begin(), utf16.end(), match.location + match.length);
            if (begin == utf16.end() || finish == utf16.end() || *begin != match.location ||
                *finish != match.location + match.length)
                break;
            const auto from = static_cast<std::size_t>(begin - utf16.begin());
            const auto to = static_cast<std::size_t>(finish - utf16.begin());
            links.push_back({MessageLink::Kind::address, range,
                             messagestext::utf8(std::u32string_view(scalars).substr(from, to - from))});
            break;
        }
        }
    }
    return links;
}

std::vector<MessageLink> MessageLinks::cached(const std::string& text) {
    std::lock_guard lock(cacheMutex());
    auto& c = cache();
    if (const auto it = c.index.find(text); it != c.index.end()) {
        c.order.splice(c.order.begin(), c.order, it->second);
        return it->second->second;
    }
    auto links = detect(text);
    c.order.emplace_front(text, links);
    c.index[text] = c.order.begin();
    if (c.order.size() > cacheCapacity) {
        c.index.erase(c.order.back().first);
        c.order.pop_back();
    }
    return links;
}

std::uint64_t MessageLinks::detectorRuns() { return runs.load(std::memory_order_relaxed); }

void MessageLinks::useDefaults(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(defaultsMutex());
    defaultsSlot() = std::move(defaults);
}

std::string MessageLinks::mapsService() {
    std::shared_ptr<UserDefaults> defaults;
    {
        std::lock_guard lock(defaultsMutex());
        if (!defaultsSlot()) defaultsSlot() = UserDefaults::standard();
        defaults = defaultsSlot();
    }
    if (defaults) {
        if (auto value = defaults->string(mapsServiceKey)) return *value;
    }
    return defaultMapsService;
}

std::optional<std::string> MessageLink::url() const {
    switch (kind) {
    case Kind::web:
        if (!parseURL(destination)) return std::nullopt;
        return destination;
    case Kind::email: {
        const std::string url = "mailto:" + percentEncoded(destination, "@!$&'()*+,;=");
        if (!parseURL(url)) return std::nullopt;
        return url;
    }
    case Kind::phone: return std::nullopt;
    case Kind::address: {
        const std::string service = MessageLinks::mapsService();
        const auto parsed = parseURL(service);
        if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http") || parsed->host.empty()) return std::nullopt;
        // The service's root path with one query item.
        const auto authorityStart = service.find("//") + 2;
        const auto authorityEnd = service.find_first_of("/?#", authorityStart);
        const std::string base = service.substr(0, authorityEnd);
        return base + "/?q=" + percentEncoded(destination, "");
    }
    }
    return std::nullopt;
}

std::string MessageLink::help() const {
    switch (kind) {
    case Kind::web: return destination;
    case Kind::email: return "Email " + destination;
    case Kind::phone: return "Call or text " + destination;
    case Kind::address: return "Show in Maps: " + destination;
    }
    return destination;
}

}  // namespace tandril
