#pragma once
// Where the two credentials of the session ("license_token", "user_token")
// are kept between runs, readable by the current operating-system user only.
// Every reader goes through a TokenStore; no token is ever printed.
//
// OwnerOnlyFileStore: one JSON object file, mode 0600 in a folder of mode
// 0700 (both enforced on every write), replaced atomically (temporary file
// in the same folder, fsync, rename). A keyring back-end can replace it
// behind the same interface.
#include <QHash>
#include <QString>

#include <optional>

namespace korvane::app {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual std::optional<QString> read(const QString& key) const = 0;
  // False when the value could not be stored.
  virtual bool write(const QString& key, const QString& value) = 0;
  virtual bool remove(const QString& key) = 0;
};

class OwnerOnlyFileStore final : public TokenStore {
 public:
  explicit OwnerOnlyFileStore(QString filePath);
  // <config location>/Korvane/tokens.json (QStandardPaths::GenericConfigLocation).
  static QString defaultPath();

  std::optional<QString> read(const QString& key) const override;
  bool write(const QString& key, const QString& value) override;
  bool remove(const QString& key) override;
  const QString& path() const { return path_; }

 private:
  QHash<QString, QString> load() const;
  bool save(const QHash<QString, QString>& values);

  QString path_;
};

// In memory only; for tests and for a run that must not touch the disk.
class MemoryTokenStore final : public TokenStore {
 public:
  std::optional<QString> read(const QString& key) const override;
  bool write(const QString& key, const QString& value) override;
  bool remove(const QString& key) override;

 private:
  QHash<QString, QString> values_;
};

// Atomic owner-only write used by the file store: the folder is created with
// 0700 (and tightened to 0700 when it exists), the file ends as 0600.
bool writeOwnerOnlyFile(const QString& path, const QByteArray& data, QString* error = nullptr);

}  // namespace korvane::app
