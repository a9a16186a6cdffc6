#pragma once
#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>

// The fields of one library entry, key → text, in insertion order; replacing a value keeps its
// position. A large library holds a hundred thousand of these with about fifty fields each, so the
// map is one UTF-8 buffer (shared on copy) and no Qt string exists until a caller asks for one:
// each record is its key, the catalogue's field number in one byte ("1" … "127") or the key's own
// text, followed by the value's text, each text preceded by its length. Lookups are linear, which for
// a few dozen records is faster than hashing and costs no memory. Texts are kept as UTF-8: a key or
// value that is not valid UTF-16 is kept as QString::toUtf8 writes it (a lone surrogate becomes "?"),
// which is what the database would store.
class FieldMap {
public:
    using Entry = QPair<QString, QString>;

    bool contains(const QString& key) const { return locate(encodeKey(key)).found; }
    QString value(const QString& key, const QString& fallback = QString()) const;
    std::optional<QString> find(const QString& key) const;
    // The value of the numbered catalogue field ("7" for 7); empty when absent.
    QString field(int number) const;
    // Inserting a new key appends it; replacing an existing one keeps its position. Linear in the
    // size of the map: maps built from outside data are built with Builder.
    void insert(const QString& key, const QString& value);
    bool remove(const QString& key);
    qsizetype size() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    void clear()
    {
        data_.clear();
        count_ = 0;
    }
    QStringList keys() const;
    bool operator==(const FieldMap& other) const { return count_ == other.count_ && data_ == other.data_; }

    // Calls f(std::string_view keyUtf8, std::string_view valueUtf8) for every record in order.
    template <typename F> void forEachUtf8(F&& f) const
    {
        Cursor c{data_.constData(), data_.constData() + data_.size()};
        while (c.at < c.end) {
            const Record r = c.next();
            f(r.key, r.value);
        }
    }
    // The bytes of all values, for sizing buffers.
    qsizetype valueBytes() const;

    class const_iterator;
    const_iterator begin() const;
    const_iterator end() const;

    // Builds a map from records in order, linear in their number also for very many keys. A key given
    // twice keeps its first position and takes the last value.
    class Builder {
    public:
        Builder();
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;
        void append(std::string_view keyUtf8, std::string_view valueUtf8);
        FieldMap finish();

    private:
        std::string own_;
        std::string* data_; // the thread's scratch buffer when free, else own_
        int count_ = 0;
        quint64 numbered_[2] = {0, 0}; // catalogue keys seen
        qsizetype textKeys_[32] = {};  // offsets of the first records with a key of their own text
        int textKeyCount_ = 0;
        bool repeated_ = false;
    };

private:
    friend class Builder;
    struct EncodedKey {
        int number = 0;  // 1 … 127, or 0 when the key is its own text
        QByteArray text; // UTF-8, when number is 0
        std::string_view view() const { return {text.constData(), size_t(text.size())}; }
    };
    struct Record {
        int number;           // as in EncodedKey
        std::string_view key; // the key's text (the digits for a numbered key)
        std::string_view value;
        qsizetype begin, valueBegin, end; // offsets into the buffer
    };
    struct Cursor {
        const char* at;
        const char* end;
        const char* base = nullptr;
        Record next();
    };
    struct Found {
        bool found = false;
        Record record{};
    };
    static EncodedKey encodeKey(const QString& key);
    static int numberOf(std::string_view keyUtf8);
    template <typename Bytes>
    static void appendRecord(Bytes& out, int number, std::string_view keyUtf8, std::string_view valueUtf8);
    Found locate(const EncodedKey& key) const;
    Found locateNumber(int number) const;

    QByteArray data_;
    int count_ = 0;
};

class FieldMap::const_iterator {
public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    using pointer = void;
    using reference = Entry;

    struct Arrow {
        Entry entry;
        const Entry* operator->() const { return &entry; }
    };

    Entry operator*() const;
    Arrow operator->() const { return Arrow{**this}; }
    const_iterator& operator++();
    const_iterator operator++(int)
    {
        const_iterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }
    // The current record's texts without making Qt strings.
    std::string_view keyUtf8() const;
    std::string_view valueUtf8() const;

private:
    friend class FieldMap;
    const_iterator(const char* at, const char* end) : at_(at), end_(end) {}
    const char* at_;
    const char* end_;
};
