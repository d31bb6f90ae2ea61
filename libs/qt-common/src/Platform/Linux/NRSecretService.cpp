#include "Platform/Linux/NRSecretService.h"

#include <libsecret/secret.h>

namespace Norvik::Platform {

namespace {

constexpr char kApplication[] = "Norvik.Tessel";
constexpr char kAttrApplication[] = "application";
constexpr char kAttrTarget[] = "target";
constexpr char kAttrType[] = "type";
constexpr char kAttrUserName[] = "username";

const SecretSchema *schema()
{
    static const SecretSchema s = [] {
        SecretSchema x{};
        x.name = "com.norvik.Tessel.Credential";
        // Entries are found by their attributes alone, as a credential-manager
        // target is found by its name.
        x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        x.attributes[0] = {kAttrApplication, SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[1] = {kAttrTarget, SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[2] = {kAttrType, SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[3] = {kAttrUserName, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

struct HashTable
{
    GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~HashTable() { g_hash_table_unref(table); }
    HashTable() = default;
    HashTable(const HashTable &) = delete;
    HashTable &operator=(const HashTable &) = delete;
    void insert(const char *key, const QString &value)
    {
        g_hash_table_insert(table, g_strdup(key), g_strdup(value.toUtf8().constData()));
    }
};

struct Error
{
    GError *error = nullptr;
    ~Error()
    {
        if (error)
            g_error_free(error);
    }
    GError **out() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

void fillKey(HashTable &attributes, const QString &target, const QString &type)
{
    attributes.insert(kAttrApplication, QString::fromLatin1(kApplication));
    attributes.insert(kAttrTarget, target);
    attributes.insert(kAttrType, type);
}

SecretService *serviceOrNull(SecretServiceFlags flags)
{
    Error error;
    SecretService *service = secret_service_get_sync(flags, nullptr, error.out());
    return error ? nullptr : service;
}

// The entries of a target and type (normally one). Caller frees the list.
GList *findItems(SecretService *service, const QString &target, const QString &type, Error &error)
{
    HashTable attributes;
    fillKey(attributes, target, type);
    return secret_service_search_sync(service, schema(), attributes.table,
                                      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                      nullptr, error.out());
}

QString attributeOf(SecretItem *item, const char *name)
{
    GHashTable *attributes = secret_item_get_attributes(item);
    const auto *value = static_cast<const char *>(g_hash_table_lookup(attributes, name));
    QString out = value ? QString::fromUtf8(value) : QString();
    g_hash_table_unref(attributes);
    return out;
}

} // namespace

bool NRSecretService::isAvailable()
{
    SecretService *service = serviceOrNull(SECRET_SERVICE_OPEN_SESSION);
    if (!service)
        return false;
    g_object_unref(service);
    return true;
}

NRSecretService::Result NRSecretService::store(const QString &target, const QString &type, const QString &userName,
                                               const QByteArray &blob, const char *contentType)
{
    HashTable attributes;
    fillKey(attributes, target, type);
    attributes.insert(kAttrUserName, userName);

    SecretValue *value = secret_value_new(blob.constData(), blob.size(), contentType);
    const QByteArray label = target.toUtf8();
    Error error;
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                               label.constData(), value, nullptr, error.out());
    secret_value_unref(value);
    if (!stored || error)
        return Result::Failed;

    // The user name is an attribute, so an entry stored earlier under another
    // user name is a separate item; only the one just written may remain.
    SecretService *service = serviceOrNull(SECRET_SERVICE_NONE);
    if (!service)
        return Result::Failed;
    Error searchError;
    GList *items = findItems(service, target, type, searchError);
    Result result = searchError ? Result::Failed : Result::Done;
    for (GList *it = items; it; it = it->next) {
        auto *item = static_cast<SecretItem *>(it->data);
        if (attributeOf(item, kAttrUserName) == userName)
            continue;
        Error deleteError;
        if (!secret_item_delete_sync(item, nullptr, deleteError.out()))
            result = Result::Failed;
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return result;
}

std::optional<QByteArray> NRSecretService::lookup(const QString &target, const QString &type)
{
    HashTable attributes;
    fillKey(attributes, target, type);
    Error error;
    SecretValue *value = secret_password_lookupv_binary_sync(schema(), attributes.table, nullptr, error.out());
    if (error || !value) {
        if (value)
            secret_value_unref(value);
        return std::nullopt;
    }
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    QByteArray blob(data, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return blob;
}

std::optional<NRSecretService::Entry> NRSecretService::lookupEntry(const QString &target, const QString &type)
{
    SecretService *service = serviceOrNull(SECRET_SERVICE_OPEN_SESSION);
    if (!service)
        return std::nullopt;
    HashTable attributes;
    fillKey(attributes, target, type);
    Error error;
    GList *items = secret_service_search_sync(
        service, schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, error.out());
    std::optional<Entry> entry;
    if (!error && items) {
        auto *item = static_cast<SecretItem *>(items->data);
        if (SecretValue *value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar *data = secret_value_get(value, &length);
            entry = Entry{attributeOf(item, kAttrUserName), QByteArray(data, static_cast<qsizetype>(length))};
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return entry;
}

NRSecretService::Result NRSecretService::remove(const QString &target, const QString &type)
{
    HashTable attributes;
    fillKey(attributes, target, type);
    Error error;
    const gboolean removed = secret_password_clearv_sync(schema(), attributes.table, nullptr, error.out());
    if (error)
        return Result::Failed;
    return removed ? Result::Done : Result::NotFound;
}

} // namespace Norvik::Platform
