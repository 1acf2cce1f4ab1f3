// Request signing and the URL encodings: the cost the request engine adds to every request,
// beside the payload hash (which the caller computes once per body and is not measured here).
#include <benchmark/benchmark.h>

#include <string>

#include "ox/handle.h"
#include "oxs3.h"
#include "oxs3areas.h"
#include "oxs3encode.h"
#include "oxs3owned.h"
#include "oxs3request.h"
#include "oxs3sign.h"

namespace {

constexpr OXDateTime kWhen = 1369353600;  // 2013-05-24T00:00:00Z
const std::string kKey = "/photos/2013/05/24/holiday snapshot-001_final (copy).jpeg";

// The extension and one TLS connection to US Standard, made once for all benchmarks.
struct World {
    OXS3Extension* ext = oxs3(oxHostInit(), nullptr);
    OX_POOL_S* pool = nullptr;
    OXS3Connection connection = nullptr;

    World() {
        OXPoolCreateParms parms{};
        pool = oxHostInit()->poolCreate(oxHostInit(), &parms, nullptr, "sign bench");
        OXStatus st = OX_OK;
        connection = ext->createConnection(ext, pool, OX_TRUE, nullptr, US_Standard_Region, "AKIAIOSFODNN7EXAMPLE",
                                           "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", nullptr, &st);
    }
};

World& world() {
    static World w;
    return w;
}

// Signing alone: the header dictionary of a GET with a Range, the working entries the signer
// consumes put back before each signature.
void SignRequest(benchmark::State& state) {
    World& w = world();
    s3::Owned<OXDictionary_S> headers;
    s3::createRequest(w.connection, nullptr, nullptr, nullptr, nullptr, headers.out(), kWhen);
    OXDictionary h = headers.get();
    h->setU8ValueU8(h, "Host", 4, "examplebucket.s3.amazonaws.com", 30);
    h->setU8ValueU8(h, "x-amz-content-sha256", 20, s3::kEmptyPayloadHash.data(), s3::kEmptyPayloadHash.size());
    s3::requestSetRange(h, "", 0, 10);
    for (auto _ : state) {
        h->setU8ValueU8(h, "iso8601Date", 11, "20130524", 8);
        h->setU8ValueU8(h, "endPointName", 12, "us-east-1", 9);
        benchmark::DoNotOptimize(s3::signRequest(w.connection, nullptr, "GET", kKey, "examplebucket", nullptr, h));
    }
}
BENCHMARK(SignRequest);

// The whole construction of a request: dictionary, date and standard headers, Host, path,
// signature and the encoded path.
void BuildRequest(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        s3::Owned<OXDictionary_S> headers;
        benchmark::DoNotOptimize(s3::startRequest(w.connection, nullptr, nullptr, "GET", kKey, "examplebucket", nullptr,
                                                  s3::kEmptyPayloadHash, 0, headers.out(), kWhen));
    }
}
BENCHMARK(BuildRequest);

// One chunk signature of a streaming upload, over an empty chunk.
void SignChunk(benchmark::State& state) {
    World& w = world();
    const std::string seed(64, 'a');
    for (auto _ : state) {
        s3::Owned<OXU8String> signature;
        benchmark::DoNotOptimize(s3::signChunkRequest(w.connection, seed, s3::kEmptyPayloadHash, "us-east-1", kWhen,
                                                      nullptr, 0, signature.out()));
    }
}
BENCHMARK(SignChunk);

template <void (*Encode)(s3::TextBuffer&, std::string_view)>
void Encoding(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        s3::TextBuffer out(w.pool);
        Encode(out, kKey);
        benchmark::DoNotOptimize(out.view().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kKey.size()));
}
BENCHMARK(Encoding<s3::appendAwsURLEncoded>)->Name("AwsURLEncode");
BENCHMARK(Encoding<s3::appendPathEncoded>)->Name("UrlEncodePath");
BENCHMARK(Encoding<s3::appendQueryEncoded>)->Name("AwsURLEncodeQuery");

void CanonicalQueryString(benchmark::State& state) {
    World& w = world();
    s3::Owned<OXDictionary_S> query;
    s3::newQueryU8(w.ext, w.pool, "list-type", "2", query.out());
    s3::querySetU8(query.get(), "prefix", "photos/2013/");
    s3::querySetU8(query.get(), "delimiter", "/");
    s3::querySetU8(query.get(), "continuation-token", "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
    for (auto _ : state) {
        s3::TextBuffer out(w.pool);
        benchmark::DoNotOptimize(s3::appendQueryString(out, query.get(), s3::QueryForm::canonical));
    }
}
BENCHMARK(CanonicalQueryString);

}  // namespace
