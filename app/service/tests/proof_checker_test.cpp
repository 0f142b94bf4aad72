/*
 * Tests the checker that the other service tests rely on to judge device proofs. Requests are
 * built by hand and passed straight to it, without a network, with proofs signed by the viewer's
 * own proof code. No reply means the request may go on, 400 refuses it, and 401 asks for a proof
 * with the current nonce.
 */
#include "outside/webservice/proof_checker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/service/tarnwick_device_proof.h"
#include "app/service/tests/service_fixture.h"
#include "base/jose/compact_jws.h"
#include "base/jose/jwk.h"

namespace tarnwick::app::proof_checker_test {
namespace {

using webservice::ProofChecker;
using webservice::RecordedRequest;

constexpr const char* kProofOrigin = "https://127.0.0.1:4443";

class ProofCheckerTest : public ::testing::Test {
 protected:
  ProofCheckerTest()
      : key(std::make_shared<TarnwickSystemDeviceKey>("127.0.0.1", dir.path() / "keys")),
        proof(key, kProofOrigin, base::systemClock()),
        checker({.origin = kProofOrigin}) {
    // The proof starts with the current nonce; otherwise the checker would answer with a challenge
    // before the tested fault could count.
    proof.nonce = checker.currentNonce();
  }

  // The method and path of the request are given apart from those signed in the proof, so a test
  // can make them disagree. In the same way `token` goes into the proof and `header` into the
  // authorization header.
  RecordedRequest request(std::string method, std::string path, std::string proofMethod, std::string proofUrl,
                          std::optional<std::string> token = std::nullopt, std::optional<std::string> header = std::nullopt) {
    RecordedRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers["dpop"] = *proof.sign(proofMethod, proofUrl, token);
    if (header) r.headers["authorization"] = *header;
    return r;
  }

  // A 401 challenge does not count as refused.
  bool refused(const RecordedRequest& r) {
    auto reply = checker.check(r);
    return reply && reply->status == 400;
  }

  testing::TempFolder dir;
  std::shared_ptr<TarnwickSystemDeviceKey> key;
  TarnwickDeviceProof proof;
  ProofChecker checker;
};

TEST_F(ProofCheckerTest, AcceptsASoundProofOnce) {
  // The signed URL has a query and the recorded path has none, yet they match.
  auto ok = request("GET", "/api/me", "GET", std::string(kProofOrigin) + "/api/me?page=2", "tok", "DPoP tok");
  EXPECT_FALSE(checker.check(ok).has_value());
  EXPECT_EQ(checker.provedRequests(), 1u);
  EXPECT_TRUE(refused(ok)) << "a jti is never accepted twice";
  EXPECT_EQ(ProofChecker::thumbprintOf(ok), *proof.thumbprint());
}

TEST_F(ProofCheckerTest, RefusesProofsThatDoNotMatchTheRequest) {
  std::string url = std::string(kProofOrigin) + "/api/me";
  // In turn these break the method, the path, the token missing from the proof, a different token,
  // and the authorization scheme.
  EXPECT_TRUE(refused(request("POST", "/api/me", "GET", url)));
  EXPECT_TRUE(refused(request("GET", "/api/other", "GET", url)));
  EXPECT_TRUE(refused(request("GET", "/api/me", "GET", url, std::nullopt, "DPoP tok")));
  EXPECT_TRUE(refused(request("GET", "/api/me", "GET", url, "other", "DPoP tok")));
  EXPECT_TRUE(refused(request("GET", "/api/me", "GET", url, "tok", "Bearer tok")));

  auto tampered = request("GET", "/api/me", "GET", url);
  // The new last character is picked so that it differs from the present one.
  tampered.headers["dpop"].back() = tampered.headers["dpop"].back() == 'A' ? 'B' : 'A';
  EXPECT_TRUE(refused(tampered));

  // Soundly signed proofs with a broken header: a key with a private member, members of
  // the wrong type.
  auto resigned = [&](auto edit) {
    // The edited header is signed again with the same key, so the signature fits and the refusal
    // must come from the header itself.
    auto sound = base::jose::parseCompactJws(*proof.sign("GET", url, std::nullopt));
    base::Json header = sound->header;
    edit(header);
    std::string input = base::jose::signingInput(header, sound->claims);
    RecordedRequest r;
    r.method = "GET";
    r.path = "/api/me";
    r.headers["dpop"] = input + "." + base::jose::base64Url(*key->sign(input));
    return r;
  };
  EXPECT_TRUE(refused(resigned([](base::Json& h) { h["jwk"]["d"] = base::jose::base64Url(std::string(32, '\x01')); })));
  EXPECT_TRUE(refused(resigned([](base::Json& h) { h["typ"] = 1; })));
  EXPECT_TRUE(refused(resigned([](base::Json& h) { h["jwk"]["kty"] = 2; })));

  // This comes last because the offset stays in force for later proofs.
  proof.clockOffset = 120'000;
  EXPECT_TRUE(refused(request("GET", "/api/me", "GET", url)));
  EXPECT_EQ(checker.provedRequests(), 0u);
  // Five mismatches, one tampered signature, three broken headers and one shifted clock make ten.
  EXPECT_EQ(checker.failures().size(), 10u);
}

TEST_F(ProofCheckerTest, ChallengesAStaleNonce) {
  // The fixture copied the nonce before this call, so the next proof carries the old one.
  checker.rotateNonce();
  auto reply = checker.check(request("GET", "/api/me", "GET", std::string(kProofOrigin) + "/api/me"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 401);
  auto body = base::parseStrict(reply->body);
  EXPECT_EQ((*body)["code"], "device_proof_required");
  EXPECT_EQ((*body)["nonce"], checker.currentNonce());
  // A challenge is an ordinary step and must not be listed as a failure, or tests that rotate the
  // nonce would fail in their TearDown.
  EXPECT_TRUE(checker.failures().empty());
}

TEST_F(ProofCheckerTest, RequestsWithoutAProof) {
  checker.requireProof("/api/login");
  RecordedRequest plain;
  plain.method = "GET";
  plain.path = "/api/status";
  EXPECT_FALSE(checker.check(plain).has_value());
  plain.path = "/api/login";
  EXPECT_TRUE(refused(plain));
  // A request with an access token needs a proof even where the path itself demands none.
  plain.path = "/api/me";
  plain.headers["authorization"] = "DPoP tok";
  EXPECT_TRUE(refused(plain));
  // The nonce path is exempt even with the authorization header still set, since a client needs a
  // nonce before it can prove anything.
  plain.path = "/api/session/nonce";
  EXPECT_FALSE(checker.check(plain).has_value());
}

}  // namespace
}  // namespace tarnwick::app::proof_checker_test
