// Signature Version 4 against the worked examples AWS publishes for S3 (examplebucket,
// 20130524T000000Z): canonical requests, strings to sign, signatures and the streaming chunk
// chain, byte for byte; then the signer's own rules: which headers it signs, the working
// entries it removes, and its diagnostic dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connfixture.h"
#include "oxs3encode.h"
#include "oxs3request.h"
#include "oxs3sign.h"

namespace {

using oxtest::Connection;
using oxtest::Dictionary;
using oxtest::entryText;

constexpr std::string_view kEmpty = s3::kEmptyPayloadHash;
const std::string kScope = "20130524/us-east-1/s3/aws4_request";
const std::string kCredential = "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/" + kScope;

std::string stringToSign(const std::string& hash) {
    return "AWS4-HMAC-SHA256\n20130524T000000Z\n" + kScope + "\n" + hash;
}

// A request the signer builds itself, from AWS's GET examples.
struct GetExample {
    const char* name;
    const char* path;
    std::vector<std::pair<const char*, const char*>> query;  // a null value: a bare name
    bool range;                                              // bytes=0-9
    std::string canonical;
    std::string canonicalHash;
    std::string signedHeaders;
    std::string signature;
};

const std::string kSignedHeaderLines = "x-amz-content-sha256:" + std::string(kEmpty) +
                                       "\nx-amz-date:20130524T000000Z\n\n";

const GetExample kGetExamples[] = {
    {"ObjectWithRange", "/test.txt", {}, true,
     "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n" + kSignedHeaderLines +
         "host;range;x-amz-content-sha256;x-amz-date\n" + std::string(kEmpty),
     "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972", "host;range;x-amz-content-sha256;x-amz-date",
     "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    {"BucketLifecycle", "/", {{"lifecycle", nullptr}}, false,
     "GET\n/\nlifecycle=\nhost:examplebucket.s3.amazonaws.com\n" + kSignedHeaderLines +
         "host;x-amz-content-sha256;x-amz-date\n" + std::string(kEmpty),
     "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca", "host;x-amz-content-sha256;x-amz-date",
     "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
    {"ListObjects", "/", {{"prefix", "J"}, {"max-keys", "2"}}, false,
     "GET\n/\nmax-keys=2&prefix=J\nhost:examplebucket.s3.amazonaws.com\n" + kSignedHeaderLines +
         "host;x-amz-content-sha256;x-amz-date\n" + std::string(kEmpty),
     "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7", "host;x-amz-content-sha256;x-amz-date",
     "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
};

class SigV4 : public oxtest::ConnectionFixture {
protected:
    OXWebClient_S* wc() const { return s3::webClient(ext); }

    std::string sign(std::string_view stringToSignText) {
        s3::SigningKeys keys;
        EXPECT_EQ(s3::deriveSigningKeys(wc(), pool, oxtest::kExampleSecret, {"20130524", "us-east-1", "s3"}, &keys),
                  OX_OK);
        char hex[s3::kSignatureHexLen + 1] = {};
        EXPECT_EQ(s3::signatureHex(wc(), keys, stringToSignText, hex), OX_OK);
        return hex;
    }
    std::string stringToSignOf(std::string_view canonical) {
        s3::TextBuffer out(pool);
        EXPECT_EQ(s3::appendStringToSign(wc(), out, "20130524T000000Z", kScope, canonical), OX_OK);
        return std::string(out.view());
    }
    Dictionary headersAt(OXS3Connection c) {
        Dictionary headers;
        EXPECT_EQ(s3::createRequest(c, nullptr, nullptr, nullptr, nullptr, headers.out(), oxtest::kExampleTime), OX_OK);
        return headers;
    }
    Dictionary query(const std::vector<std::pair<const char*, const char*>>& pairs) {
        Dictionary q;
        EXPECT_EQ(s3::newQueryU8(ext, pool, nullptr, nullptr, q.out()), OX_OK);
        for (auto [name, value] : pairs) {
            EXPECT_EQ(s3::querySetU8(q.get(), name, value), OX_OK);
        }
        return q;
    }
    OXStatus buildGet(OXS3Connection c, OXDictionary headers, std::string_view path, OXDictionary q = nullptr,
                      std::string_view hash = kEmpty) {
        return s3::buildRequest(c, nullptr, nullptr, headers, "GET", "examplebucket", path, q, hash, 0);
    }
};

TEST_F(SigV4, PutObjectExampleSignsItsCanonicalRequest) {
    const std::string payloadHash = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
    const std::string canonical =
        "PUT\n/test%24file.text\n\ndate:Fri, 24 May 2013 00:00:00 GMT\nhost:examplebucket.s3.amazonaws.com\n"
        "x-amz-content-sha256:" + payloadHash +
        "\nx-amz-date:20130524T000000Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n"
        "\ndate;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n" + payloadHash;
    s3::TextBuffer path(pool);
    s3::appendAwsURLEncoded(path, "/test$file.text");
    EXPECT_EQ(path.view(), "/test%24file.text");
    const std::string sts = stringToSignOf(canonical);
    EXPECT_EQ(sts, stringToSign("9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d"));
    EXPECT_EQ(sign(sts), "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST_F(SigV4, StreamingExampleGivesTheSeedAndEveryChunkSignature) {
    const std::string canonical =
        "PUT\n/examplebucket/chunkObject.txt\n\ncontent-encoding:aws-chunked\ncontent-length:66824\n"
        "host:s3.amazonaws.com\nx-amz-content-sha256:STREAMING-AWS4-HMAC-SHA256-PAYLOAD\n"
        "x-amz-date:20130524T000000Z\nx-amz-decoded-content-length:66560\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
        "content-encoding;content-length;host;x-amz-content-sha256;x-amz-date;x-amz-decoded-content-length;"
        "x-amz-storage-class\nSTREAMING-AWS4-HMAC-SHA256-PAYLOAD";
    const std::string seed = sign(stringToSignOf(canonical));
    EXPECT_EQ(seed, "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9");

    Connection c = connect(US_Standard_Region, true);
    struct Chunk {
        size_t size;
        const char* signature;
    };
    const Chunk chunks[] = {{65536, "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648"},
                            {1024, "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497"},
                            {0, "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9"}};
    std::string previous = seed;
    for (const Chunk& chunk : chunks) {
        const std::string data(chunk.size, 'a');
        oxtest::U8String signature;
        ASSERT_EQ(s3::signChunkRequest(c.get(), previous, kEmpty, "us-east-1", oxtest::kExampleTime, data.data(),
                                       data.size(), signature.out()),
                  OX_OK);
        previous = oxtest::stringText(signature.get());
        EXPECT_EQ(previous, chunk.signature) << "chunk of " << chunk.size << " bytes";
    }
}

class SigV4GetExamples : public SigV4, public ::testing::WithParamInterface<GetExample> {};

TEST_P(SigV4GetExamples, RequestBuiltBySignerMatchesTheExample) {
    const GetExample& example = GetParam();
    Connection c = connect(US_Standard_Region, true);
    ext->showAuthCalc = OX_TRUE;
    Dictionary headers = headersAt(c.get());
    if (example.range) {
        ASSERT_EQ(s3::requestSetRange(headers.get(), "", 0, 10), OX_OK);
    }
    Dictionary q = query(example.query);
    ::testing::internal::CaptureStderr();
    const OXStatus st = buildGet(c.get(), headers.get(), example.path, q.get());
    const std::string dump = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(st, OX_OK);

    const std::string sts = stringToSign(example.canonicalHash);
    EXPECT_NE(dump.find("canonicalRequest:\n" + example.canonical + "\nstringToSign:\n" + sts + "\ndateKey:\n"),
              std::string::npos)
        << dump;
    EXPECT_EQ(entryText(headers.get(), "Authorization"), kCredential + ",SignedHeaders=" + example.signedHeaders +
                                                             ",Signature=" + example.signature);
    EXPECT_NE(dump.find("signature:\n" + example.signature + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Aws, SigV4GetExamples, ::testing::ValuesIn(kGetExamples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SigV4, TraceLogGetsEveryStepWithoutTheFlag) {
    Connection c = connect(US_Standard_Region, true);
    oxtest::LogCapture log(ext->logger);
    ::testing::internal::CaptureStderr();
    Dictionary headers = headersAt(c.get());
    ASSERT_EQ(buildGet(c.get(), headers.get(), "/test.txt"), OX_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const char* step : {"canonicalRequest: GET\n/test.txt\n", "stringToSign: AWS4-HMAC-SHA256\n", "dateKey: ",
                             "dateRegionKey: ", "dateRegionServiceKey: ", "signingKey: ", "signature: "})
        EXPECT_TRUE(log.mentions(step)) << step;
}

TEST_F(SigV4, KeysKeptForTheNextSignatureFollowTheSecret) {
    Connection c = connect(US_Standard_Region, true);
    Connection other = connect(US_Standard_Region, true, nullptr, oxtest::kExampleKeyId, "another secret");
    auto chunkSignature = [&](OXS3Connection conn, OXDateTime when) {
        oxtest::U8String signature;
        EXPECT_EQ(s3::signChunkRequest(conn, "seed", kEmpty, "us-east-1", when, "x", 1, signature.out()), OX_OK);
        return oxtest::stringText(signature.get());
    };
    const std::string first = chunkSignature(c.get(), oxtest::kExampleTime);
    const std::string another = chunkSignature(other.get(), oxtest::kExampleTime);
    EXPECT_NE(another, first);
    EXPECT_EQ(chunkSignature(c.get(), oxtest::kExampleTime), first);
    EXPECT_NE(chunkSignature(c.get(), oxtest::kExampleTime + 86400), first) << "a new day derives new keys";
    std::swap(c->secretAccessKey, other->secretAccessKey);
    EXPECT_EQ(chunkSignature(c.get(), oxtest::kExampleTime), another);
    EXPECT_EQ(chunkSignature(other.get(), oxtest::kExampleTime), first);
}

TEST_F(SigV4, TemporaryCredentialsSignTheTokenAndWorkingEntriesAreRemoved) {
    Connection c = connect(US_Standard_Region, true, "session-token");
    Dictionary headers = headersAt(c.get());
    ASSERT_EQ(buildGet(c.get(), headers.get(), "/k"), OX_OK);
    EXPECT_NE(entryText(headers.get(), "Authorization")
                  .find(",SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
              std::string::npos);
    EXPECT_EQ(entryText(headers.get(), "x-amz-security-token"), "session-token");
    for (const char* name : {"serviceName", "iso8601Date", "endPointName", "x-amz-scope", "aws-signature"})
        EXPECT_EQ(entryText(headers.get(), name), "<none>") << name;

    // A streaming upload keeps the values its chunks chain from until they are removed.
    Dictionary streaming = headersAt(c.get());
    ASSERT_EQ(buildGet(c.get(), streaming.get(), "/k", nullptr, s3::kStreamingPayload), OX_OK);
    const std::string seed = entryText(streaming.get(), "aws-signature");
    EXPECT_EQ(seed.size(), s3::kSignatureHexLen);
    EXPECT_NE(entryText(streaming.get(), "Authorization").find("Signature=" + seed), std::string::npos);
    ASSERT_EQ(s3::removeExtraHeaders(streaming.get()), OX_OK);
    for (const char* name : {"iso8601Date", "endPointName", "x-amz-scope", "aws-signature"})
        EXPECT_EQ(entryText(streaming.get(), name), "<none>") << name;
}

class CanonicalRequest : public SigV4 {
protected:
    Dictionary headers;
    void SetUp() override {
        SigV4::SetUp();
        ASSERT_EQ(ext->oxdictionary->create(ext->oxdictionary, pool, 0, headers.out()), OX_OK);
        set("Host", "h.example");
        set("x-amz-date", "20130524T000000Z");
        set("x-amz-content-sha256", "UNSIGNED-PAYLOAD");
    }
    void set(std::string_view name, std::string_view value) {
        ASSERT_EQ(headers->setU8ValueU8(headers.get(), name.data(), name.size(), value.data(), value.size()), OX_OK);
    }
    OXStatus build(std::string& canonical, const s3::RequestTarget* target = nullptr) {
        s3::TextBuffer text(pool), names(pool);
        OXStatus st = s3::buildCanonicalRequest("GET", "/a b/c-d_e.txt", target, nullptr, headers.get(), text, names);
        canonical = text.view();
        return st;
    }
};

TEST_F(CanonicalRequest, SignsTheFixedHeadersFirstThenTheAmzHeadersInNameOrder) {
    set("X-Amz-Meta-B", "2");
    set("x-amz-meta-a", "1");
    set("Range", "bytes=1-2");
    set("Content-Type", "text/plain");
    set("Content-MD5", "md5==");
    set("Accept", "*/*");
    std::string canonical;
    ASSERT_EQ(build(canonical), OX_OK);
    EXPECT_EQ(canonical,
              "GET\n/a%20b/c-d_e.txt\n\ncontent-md5:md5==\ncontent-type:text/plain\nhost:h.example\nrange:bytes=1-2\n"
              "x-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:20130524T000000Z\nx-amz-meta-a:1\nx-amz-meta-b:2\n\n"
              "content-md5;content-type;host;range;x-amz-content-sha256;x-amz-date;x-amz-meta-a;x-amz-meta-b\n"
              "UNSIGNED-PAYLOAD");
}

TEST_F(CanonicalRequest, TargetGivesTheHostAndItsQueryWithAnExtraEmptyLine) {
    HTConnection other = nullptr;
    ASSERT_EQ(wc()->createConnection(wc(), pool, "other.example", 80, OX_FALSE, nullptr, &other), OX_OK);
    s3::Owned<HTConnection_S> held(other);
    const s3::RequestTarget target{other, "x=1&y=2"};
    std::string canonical;
    ASSERT_EQ(build(canonical, &target), OX_OK);
    EXPECT_EQ(canonical.substr(0, canonical.find("x-amz")), "GET\n/a%20b/c-d_e.txt\nx=1&y=2\n\nhost:other.example\n");
}

TEST_F(CanonicalRequest, RefusesAHeaderValueThatIsNoString) {
    s3::Owned<OXData> bytes;
    ASSERT_EQ(ext->oxstring->createData(ext->oxstring, pool, "\x01", 1, bytes.out()), OX_OK);
    ASSERT_EQ(headers->setValueU8(headers.get(), "x-amz-meta-bin", 14, bytes.instance()), OX_OK);
    std::string canonical;
    EXPECT_EQ(build(canonical), OX_INVALID_ARGUMENT);
}

}  // namespace
