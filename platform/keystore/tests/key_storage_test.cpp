/*
 * Exercises the key store on real files, with a temporary folder made and removed around each
 * test. Most steps go through Provider and Key as a caller would; keyPath and KeyFile are used
 * directly where a test must reach a file on disk or the ownership of a key. Reopening a key by
 * name is how the tests tell stored state from state held in memory.
 */
#include "platform/keystore/key_storage.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/encoding/base64.h"
#include "base/files/atomic_file.h"
#include "base/jose/es256.h"
#include "platform/keystore/key_file.h"

namespace tarnwick::platform::keystore {
namespace {

class KeyStorageTest : public ::testing::Test {
 protected:
  // mkdtemp creates dir_ but root_ is left missing, so the first Provider::open has to create it.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "keystore-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    root_ = dir_ / "keys";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Provider provider() {
    auto p = Provider::open(kSoftwareProvider, root_);
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
  }

  // Sets the signing flag before finalize, so the returned key is stored and able to sign.
  Key createFinalized(const Provider& p, std::string_view name) {
    auto key = p.createPersistedKey(kAlgorithmP256, name);
    EXPECT_TRUE(key.has_value());
    EXPECT_EQ(key->setProperty(kExportPolicyProperty, 0), kSuccess);
    EXPECT_EQ(key->setProperty(kKeyUsageProperty, kUsageSigningFlag), kSuccess);
    EXPECT_EQ(key->finalize(), kSuccess);
    return std::move(*key);
  }

  std::filesystem::path dir_, root_;
};

TEST_F(KeyStorageTest, PersistedKeyReopensWithSamePointAndSignsVerifiably) {
  auto p = provider();
  ASSERT_EQ(p.openKey("device").error(), kBadKeyset);
  auto created = createFinalized(p, "device");
  auto reopened = p.openKey("device");
  ASSERT_TRUE(reopened.has_value());

  auto blob = reopened->exportPublicBlob(kEccPublicBlob);
  ASSERT_TRUE(blob.has_value());
  // 4 bytes of magic, 4 of length and 64 of coordinates.
  ASSERT_EQ(blob->size(), 72u);
  // The length 8 is passed because the literal contains zero bytes.
  EXPECT_EQ(blob->substr(0, 8), std::string("ECS1\x20\0\0\0", 8));
  EXPECT_EQ(*blob, *created.exportPublicBlob(kEccPublicBlob));
  EXPECT_EQ(*reopened->getProperty(kExportPolicyProperty), 0u);
  EXPECT_EQ(*reopened->getProperty(kKeyUsageProperty), kUsageSigningFlag);

  // The blob leaves out the point marker; putting 0x04 back gives the 65-byte point.
  std::string point = "\x04" + blob->substr(8);
  auto sig = reopened->signHash(base::sha256("message"));
  ASSERT_TRUE(sig.has_value());
  ASSERT_EQ(sig->size(), 64u);
  EXPECT_TRUE(base::jose::verifyEs256(point, "message", *sig));
  // One changed letter must break the signature.
  EXPECT_FALSE(base::jose::verifyEs256(point, "massage", *sig));
  // Five bytes are not a 32-byte hash.
  EXPECT_EQ(reopened->signHash("short").error(), kInvalidParameter);
}

TEST_F(KeyStorageTest, ConcurrentCreatorsAgreeOnOneKey) {
  auto p = provider();
  // Both calls succeed because nothing is on disk until finalize, which stands in for two
  // processes racing.
  auto first = p.createPersistedKey(kAlgorithmP256, "device");
  auto second = p.createPersistedKey(kAlgorithmP256, "device");
  ASSERT_TRUE(first && second);
  first->setProperty(kKeyUsageProperty, kUsageSigningFlag);
  second->setProperty(kKeyUsageProperty, kUsageSigningFlag);
  EXPECT_EQ(first->finalize(), kSuccess);
  // The second link() finds the name taken, so the loser learns of it here; a later creator is
  // already refused by createPersistedKey.
  EXPECT_EQ(second->finalize(), kExists);
  EXPECT_EQ(p.createPersistedKey(kAlgorithmP256, "device").error(), kExists);
  // The stored key must be the winner's, untouched by the second attempt.
  EXPECT_EQ(*p.openKey("device")->exportPublicBlob(kEccPublicBlob), *first->exportPublicBlob(kEccPublicBlob));
}

TEST_F(KeyStorageTest, ExportPolicyChangeOnPersistedKeyIsStored) {
  auto p = provider();
  auto key = createFinalized(p, "device");
  EXPECT_EQ(key.setProperty(kExportPolicyProperty, kAllowExportFlag), kSuccess);
  // Opens the key afresh, so the value comes from the file and not from the memory of the first
  // Key.
  EXPECT_EQ(*p.openKey("device")->getProperty(kExportPolicyProperty), kAllowExportFlag);
}

TEST_F(KeyStorageTest, RefusesStorageOthersCanRead) {
  auto p = provider();
  createFinalized(p, "device");
  ::chmod(keyPath(root_, "device").c_str(), 0644);
  // 0644 & 077 leaves 044, so the file is refused before its contents are read.
  EXPECT_EQ(p.openKey("device").error(), kDeviceNotReady);

  ::chmod(root_.c_str(), 0755);
  // The folder is checked on opening a provider: 0755 & 077 leaves 055.
  EXPECT_EQ(Provider::open(kSoftwareProvider, root_).error(), kDeviceNotReady);
  std::filesystem::create_symlink(root_, dir_ / "link");
  EXPECT_EQ(Provider::open(kSoftwareProvider, dir_ / "link").error(), kDeviceNotReady);
  // The root is still 0755 here; kNotSupported shows that the provider name is checked before the
  // folder.
  EXPECT_EQ(Provider::open("Another Provider", root_).error(), kNotSupported);
}

TEST_F(KeyStorageTest, ADamagedKeyFileIsRefused) {
  auto p = provider();
  createFinalized(p, "device");
  // In turn: a name of the wrong type, a matching name with a numeric key, an array instead of an
  // object, and cut-off JSON. Mode 0600 gets the file past the permission check, so the refusal
  // comes from its contents.
  for (const char* damaged : {R"({"name":5})", R"({"name":"device","algorithm":"ECDSA_P256","privateKey":7})", "[]", "{"}) {
    ASSERT_TRUE(base::writeFileAtomic(keyPath(root_, "device"), damaged, 0600));
    EXPECT_EQ(p.openKey("device").error(), kInternalError) << damaged;
  }
}

// Opening the provider is enough to create the folder; no key is needed.
TEST_F(KeyStorageTest, NewFolderIsOwnerOnly) {
  provider();
  struct stat st {};
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  // The mask 0777 strips the file type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A copy would free the key twice; moving hands it over whole.
TEST_F(KeyStorageTest, AKeyFileMovesItsKeyAndCannotBeCopied) {
  static_assert(!std::is_copy_constructible_v<KeyFile> && !std::is_copy_assignable_v<KeyFile>);
  static_assert(std::is_nothrow_move_constructible_v<KeyFile>);
  // generate writes nothing, so the root folder need not exist.
  auto file = KeyFile::generate(root_ / "moved.key", "moved");
  ASSERT_TRUE(file.has_value());
  auto point = (*file)->publicPoint();
  ASSERT_TRUE(point.has_value());
  KeyFile moved = std::move(**file);
  // Destroys the moved-from object first, so the point read next shows that the key now belongs to
  // moved.
  file->reset();
  EXPECT_EQ(moved.publicPoint(), point);
}

}  // namespace
}  // namespace tarnwick::platform::keystore
