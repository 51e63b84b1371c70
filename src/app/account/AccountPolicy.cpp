#include "app/account/AccountPolicy.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "app/account/AccountError.h"
#include "app/sessions/SessionText.h"
#include "platform/common/Utf8.h"
#include "platform/crypto/Crypto.h"

namespace tandril::AccountPolicy {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Characters RFC 3986 allows in a query (besides a percent sign that starts an escape).
bool isQueryCharacter(unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/': case '?': return true;
    default: return false;
    }
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigitValue(text[i + 1]);
        const int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!validUtf8(out)) return std::nullopt;
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string random() {
    Bytes bytes(32);
    if (crypto::randomBytes(bytes) != 0) throw AccountError::transport();
    auto text = base64URL(bytes);
    crypto::wipe(bytes);
    return text;
}

std::string base64URL(ByteView bytes) {
    std::string text = toBase64(bytes);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '+') out.push_back('-');
        else if (c == '/') out.push_back('_');
        else if (c != '=') out.push_back(c);
    }
    crypto::wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    return out;
}

std::string percentEncode(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

std::string form(const std::map<std::string, std::string>& parameters) {
    std::string out;
    for (const auto& [name, value] : parameters) {  // std::map keeps names in ascending order
        if (!out.empty()) out.push_back('&');
        out += percentEncode(name);
        out.push_back('=');
        out += percentEncode(value);
    }
    return out;
}

std::string callbackCode(std::string_view target, std::string_view state) {
    static constexpr std::string_view prefix = "/oauth/callback?";
    if (!validUtf8(target) || sessiontext::graphemeCount(target) > 8192 || target.substr(0, prefix.size()) != prefix)
        throw AccountError::unauthorized();
    // The path is exactly the prefix's; what follows must be a query without a fragment, in
    // RFC 3986's characters with well-formed escapes.
    const std::string_view query = target.substr(prefix.size());
    for (std::size_t i = 0; i < query.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(query[i]);
        if (c == '%') {
            if (i + 2 >= query.size()) throw AccountError::unauthorized();
            if (hexDigitValue(query[i + 1]) < 0 || hexDigitValue(query[i + 2]) < 0) throw AccountError::unauthorized();
            i += 2;
        } else if (!isQueryCharacter(c)) {
            throw AccountError::unauthorized();
        }
    }

    struct Item {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Item> items;
    for (const auto piece : split(query, '&')) {
        const auto equals = piece.find('=');
        const auto name = percentDecode(piece.substr(0, equals));
        if (!name) throw AccountError::unauthorized();
        Item item{*name, std::nullopt};
        if (equals != std::string_view::npos) {
            item.value = percentDecode(piece.substr(equals + 1));
            if (!item.value) throw AccountError::unauthorized();
        }
        items.push_back(std::move(item));
    }

    const Item* stateItem = nullptr;
    int states = 0;
    for (const auto& item : items) {
        if (item.name == "state") {
            ++states;
            stateItem = &item;
        }
    }
    if (states != 1 || !stateItem->value || *stateItem->value != state) throw AccountError::unauthorized();
    for (const auto& item : items) {
        if (item.name == "error") throw AccountError::cancelled();
    }
    const Item* codeItem = nullptr;
    int codes = 0;
    for (const auto& item : items) {
        if (item.name == "code") {
            ++codes;
            codeItem = &item;
        }
    }
    if (codes != 1 || !codeItem->value || codeItem->value->empty() || sessiontext::graphemeCount(*codeItem->value) > 4096)
        throw AccountError::malformed();
    return *codeItem->value;
}

bool nonceMatches(std::string_view idToken, std::string_view nonce) {
    if (!validUtf8(idToken) || sessiontext::graphemeCount(idToken) > 32768) return false;
    const auto pieces = split(idToken, '.');
    if (pieces.size() != 3) return false;
    std::string payload(pieces[1]);
    for (auto& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (payload.size() % 4 != 0) payload.push_back('=');
    Bytes decoded;
    if (!fromBase64(payload, decoded)) return false;
    const auto object = nlohmann::json::parse(decoded.begin(), decoded.end(), nullptr, false);
    if (!object.is_object()) return false;
    const auto found = object.find("nonce");
    return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == nonce;
}

bool validUID(std::string_view uid) {
    if (uid.empty() || uid.size() > 128) return false;
    for (const unsigned char c : uid) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool validNetBirdHost(std::string_view host) {
    const auto pieces = split(host, '.');
    if (pieces.size() != 4) return false;
    int numbers[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto piece = pieces[i];
        if (piece.empty() || piece.size() > 3) return false;
        if (piece.size() > 1 && piece[0] == '0') return false;
        int value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        numbers[i] = value;
    }
    return numbers[0] == 100 && numbers[1] >= 64 && numbers[1] <= 127;
}

}  // namespace tandril::AccountPolicy
