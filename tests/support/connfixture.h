// Connections of the extension for the request-engine tests: the extension loaded over a
// private host with the proxy variables unset, connections and dictionaries that release
// themselves, and the credentials and time of AWS's published Signature Version 4 examples.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "oxs3.h"
#include "oxs3owned.h"
#include "conffixture.h"
#include "faultserver.h"

namespace oxtest {

using Connection = s3::Owned<OXS3ConnectionStruct>;
using Dictionary = s3::Owned<OXDictionary_S>;
using U8String = s3::Owned<OXU8String>;

inline constexpr const char* kExampleKeyId = "AKIAIOSFODNN7EXAMPLE";
inline constexpr const char* kExampleSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
inline constexpr OXDateTime kExampleTime = 1369353600;  // 2013-05-24T00:00:00Z

// The text of a string value; "<none>" for no value, "<other>" for another kind of instance.
inline std::string valueText(const OXInstance* value) {
    if (!value) return "<none>";
    if (!value->isType(value, OX_TYPE_U8STRING)) return "<other>";
    const auto* s = reinterpret_cast<const OXU8String*>(value);
    return std::string(s->stg, s->len);
}

inline std::string entryText(OXDictionary d, std::string_view name) {
    OXInstance* value = nullptr;
    if (d->getValueU8(d, name.data(), name.size(), &value) != OX_OK) return "<none>";
    return valueText(value);
}

inline std::string stringText(const OXU8String* s) { return s ? std::string(s->stg, s->len) : "<none>"; }

class ConnectionFixture : public ExtensionFixture {
protected:
    Connection connect(AWSRegion region, bool tls = false, const char* token = nullptr,
                       const char* keyId = kExampleKeyId, const char* secret = kExampleSecret) {
        OXStatus st = OX_FAILED;
        Connection c(ext->createConnection(ext, pool, tls, nullptr, region, keyId, secret, token, &st));
        EXPECT_EQ(st, OX_OK);
        return c;
    }
    AWSRegion addRegion(const char* name, const char* host, uint16_t port, const char* prefix = nullptr) {
        EXPECT_EQ(ext->addCustomRegion(ext, name, host, port, 0, prefix, OX_TRUE, OX_FALSE, OX_FALSE, OX_FALSE), OX_OK);
        return ext->regionForNameU8(ext, name);
    }

    ScopedVariable httpProxy{"HTTP_PROXY", nullptr};
    ScopedVariable httpsProxy{"HTTPS_PROXY", nullptr};
};

// A connection to a scriptable loopback server, through a custom region on 127.0.0.1.
class FaultServerFixture : public ConnectionFixture {
protected:
    FaultServer server;
    Connection conn;

    void SetUp() override {
        ConnectionFixture::SetUp();
        ASSERT_TRUE(server) << server.error();
        conn = connect(addRegion("faults", "127.0.0.1", server.port()));
        ASSERT_TRUE(conn);
    }
    void TearDown() override {
        conn.reset();
        ConnectionFixture::TearDown();
    }
};

}  // namespace oxtest
