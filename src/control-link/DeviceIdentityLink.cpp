#include "control-link/DeviceIdentityLink.h"

#include "control-link/IdentityWire.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/LinkLabels.h"

namespace tandril::DeviceIdentityLink {
namespace {

std::optional<Bytes> canonicalBase64(const std::string& text) {
    Bytes decoded;
    if (!fromBase64(text, decoded) || toBase64(decoded) != text) return std::nullopt;
    return decoded;
}

}  // namespace

std::optional<Linked> verify(const nlohmann::json& message, const std::string& authenticatedChannel,
                             const std::set<std::string>& registeredAccounts, const std::set<std::string>& trustedLocal) {
    try {
        if (!message.is_object() || message.size() != 6) return std::nullopt;
        const auto typeIt = message.find("type");
        if (typeIt == message.end() || !typeIt->is_string() || typeIt->get<std::string>() != type) return std::nullopt;
        const auto version = message.find("version");
        if (version == message.end() || !version->is_number() || version->get<double>() != 2.0) return std::nullopt;
        const char* const names[] = {"accountPoint", "localPoint", "accountSignature", "localSignature"};
        std::string texts[4];
        for (int i = 0; i < 4; ++i) {
            const auto it = message.find(names[i]);
            if (it == message.end() || !it->is_string()) return std::nullopt;
            texts[i] = it->get<std::string>();
        }
        if (texts[0].size() != 88 || texts[1].size() != 88 || texts[2].size() > 96 || texts[3].size() > 96) return std::nullopt;
        const auto accountPoint = canonicalBase64(texts[0]);
        const auto localPoint = canonicalBase64(texts[1]);
        const auto accountSignature = canonicalBase64(texts[2]);
        const auto localSignature = canonicalBase64(texts[3]);
        if (!accountPoint || !localPoint || !accountSignature || !localSignature) return std::nullopt;
        if (accountPoint->size() != 65 || localPoint->size() != 65) return std::nullopt;
        for (const auto* signature : {&*accountSignature, &*localSignature}) {
            if (signature->size() < 8 || signature->size() > 72) return std::nullopt;
        }
        const auto account = IdentityWire::fingerprint(*accountPoint);
        const auto local = IdentityWire::fingerprint(*localPoint);
        if (!registeredAccounts.count(account) || !trustedLocal.count(local)) return std::nullopt;
        if (authenticatedChannel != account && authenticatedChannel != local) return std::nullopt;
        const auto accountKey = crypto::P256PublicKey::fromX963(*accountPoint);
        const auto localKey = crypto::P256PublicKey::fromX963(*localPoint);
        if (!accountKey || !localKey) return std::nullopt;
        Bytes statement = IdentityWire::label(LinkLabels::identityDeviceLink);
        statement.insert(statement.end(), accountPoint->begin(), accountPoint->end());
        statement.insert(statement.end(), localPoint->begin(), localPoint->end());
        if (!accountKey->isValidSignature(*accountSignature, statement)) return std::nullopt;
        if (!localKey->isValidSignature(*localSignature, statement)) return std::nullopt;
        return Linked{local, account};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool mayRequest(bool capable, bool localChannel, bool accountChannel, bool alreadyLinked, bool hasAccounts, bool hasLocalTrust) {
    return capable && hasAccounts && hasLocalTrust && !alreadyLinked && (localChannel || accountChannel);
}

nlohmann::json request() { return {{"type", requestType}, {"version", 1}}; }

}  // namespace tandril::DeviceIdentityLink
