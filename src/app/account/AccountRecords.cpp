#include "app/account/AccountRecords.h"

#include <algorithm>
#include <array>

#include "app/account/AccountError.h"
#include "app/account/AccountPolicy.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "platform/crypto/Crypto.h"
#include "trusted-store/UnicodeText.h"

namespace tandril {
namespace {

const std::array<const char*, 7> documentFields{"fingerprint", "publicKey",  "name",         "platform",
                                                "netBirdHost", "controlPort", "remoteEnabled"};

const std::string& stringValue(const nlohmann::json& fields, const char* name) {
    const auto field = fields.find(name);
    if (field == fields.end() || !field->is_object()) throw AccountError::malformed();
    const auto value = field->find("stringValue");
    if (value == field->end() || !value->is_string()) throw AccountError::malformed();
    return value->get_ref<const std::string&>();
}

}  // namespace

std::string AccountCredential::encode() const {
    return nlohmann::json{{"user", {{"uid", user.uid}, {"displayName", user.displayName}}},
                          {"refreshToken", refreshToken},
                          {"projectId", projectId}}
        .dump();
}

AccountCredential AccountCredential::decode(ByteView json) {
    auto object = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    const auto text = [](const nlohmann::json& in, const char* key) {
        const auto found = in.find(key);
        if (found == in.end() || !found->is_string()) throw AccountError::malformed();
        return found->get<std::string>();
    };
    if (!object.is_object()) throw AccountError::malformed();
    const auto user = object.find("user");
    if (user == object.end() || !user->is_object()) throw AccountError::malformed();
    AccountCredential credential{{text(*user, "uid"), text(*user, "displayName")}, text(object, "refreshToken"),
                                 text(object, "projectId")};
    auto& token = object["refreshToken"].get_ref<std::string&>();
    crypto::wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(token.data()), token.size()));
    return credential;
}

AccountDevice AccountDevice::make(ByteView publicKey, const std::string& name, const std::string& platform,
                                  const std::optional<std::string>& fingerprint,
                                  const std::optional<std::string>& netBirdHost,
                                  std::optional<std::int64_t> controlPort, bool remoteEnabled) {
    if (publicKey.size() != 65 || publicKey[0] != 0x04 || !crypto::P256PublicKey::fromX963(publicKey))
        throw AccountError::malformed();
    if (!validUtf8(name)) throw AccountError::malformed();
    if (UnicodeText::trimmed(name).empty()) throw AccountError::malformed();
    const auto scalars = UnicodeText::decode(name);
    if (scalars.size() > 80) throw AccountError::malformed();
    if (std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return isControlOrFormat(c); }))
        throw AccountError::malformed();
    if (platform != "mac" && platform != "android") throw AccountError::malformed();
    if (netBirdHost && !AccountPolicy::validNetBirdHost(*netBirdHost)) throw AccountError::malformed();
    if (controlPort && (*controlPort < 1024 || *controlPort > 65535)) throw AccountError::malformed();
    if (remoteEnabled && (!netBirdHost || !controlPort)) throw AccountError::malformed();
    const auto digest = crypto::sha256(publicKey);
    std::string computed = toHex(digest);
    if (fingerprint && *fingerprint != computed) throw AccountError::malformed();

    AccountDevice device;
    device.fingerprint = std::move(computed);
    device.publicKey.assign(publicKey.begin(), publicKey.end());
    device.name = name;
    device.platform = platform;
    device.netBirdHost = netBirdHost;
    if (controlPort) device.controlPort = static_cast<int>(*controlPort);
    device.remoteEnabled = remoteEnabled;
    return device;
}

nlohmann::json AccountDevice::firestoreFields() const {
    nlohmann::json fields{{"fingerprint", {{"stringValue", fingerprint}}},
                          {"publicKey", {{"stringValue", toBase64(publicKey)}}},
                          {"name", {{"stringValue", name}}},
                          {"platform", {{"stringValue", platform}}}};
    if (netBirdHost) fields["netBirdHost"] = {{"stringValue", *netBirdHost}};
    if (controlPort) fields["controlPort"] = {{"integerValue", std::to_string(*controlPort)}};
    if (remoteEnabled || netBirdHost || controlPort) fields["remoteEnabled"] = {{"booleanValue", remoteEnabled}};
    return fields;
}

AccountDevice AccountDevice::parse(const nlohmann::json& document, const std::string& collectionPath) {
    if (!document.is_object()) throw AccountError::malformed();
    const auto documentName = document.find("name");
    const auto fields = document.find("fields");
    if (documentName == document.end() || !documentName->is_string() || fields == document.end() ||
        !fields->is_object())
        throw AccountError::malformed();
    for (const char* required : {"fingerprint", "publicKey", "name", "platform"}) {
        if (!fields->contains(required)) throw AccountError::malformed();
    }
    for (const auto& item : fields->items()) {
        if (std::find(documentFields.begin(), documentFields.end(), item.key()) == documentFields.end())
            throw AccountError::malformed();
    }
    const std::string& fingerprint = stringValue(*fields, "fingerprint");
    if (documentName->get_ref<const std::string&>() != collectionPath + "/" + fingerprint) throw AccountError::malformed();

    const std::string& keyText = stringValue(*fields, "publicKey");
    Bytes key;
    if (!fromBase64(keyText, key) || toBase64(key) != keyText) throw AccountError::malformed();
    const std::string& name = stringValue(*fields, "name");
    const std::string& platform = stringValue(*fields, "platform");

    std::optional<std::string> host;
    if (fields->contains("netBirdHost")) host = stringValue(*fields, "netBirdHost");

    std::optional<std::int64_t> port;
    if (const auto field = fields->find("controlPort"); field != fields->end()) {
        if (!field->is_object()) throw AccountError::malformed();
        const auto value = field->find("integerValue");
        if (value == field->end() || !value->is_string()) throw AccountError::malformed();
        const std::string& digits = value->get_ref<const std::string&>();
        // Canonical decimal only: no sign, no leading zero, nothing but digits, and short enough
        // to read without overflow (every longer number is out of range anyway).
        if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0') ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw AccountError::malformed();
        port = std::stoll(digits);
    }

    bool remote = false;
    if (const auto field = fields->find("remoteEnabled"); field != fields->end()) {
        if (!field->is_object()) throw AccountError::malformed();
        const auto value = field->find("booleanValue");
        if (value == field->end() || !value->is_boolean()) throw AccountError::malformed();
        remote = value->get<bool>();
    }
    return make(key, name, platform, fingerprint, host, port, remote);
}

std::optional<double> AccountRestoreRetry::delay(int afterFailures, const std::exception& error) {
    if (afterFailures <= 0) return std::nullopt;
    const auto* account = dynamic_cast<const AccountError*>(&error);
    if (!account) return std::nullopt;
    const bool retryable =
        account->kind() == AccountError::Kind::transport ||
        (account->kind() == AccountError::Kind::service &&
         (account->status() == 429 || (account->status() >= 500 && account->status() <= 599)));
    if (!retryable) return std::nullopt;
    const int exponent = std::min(afterFailures, 5);
    return std::min(30.0, static_cast<double>(1 << exponent));
}

}  // namespace tandril
