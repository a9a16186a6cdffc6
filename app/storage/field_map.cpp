/*
 * Keeps an entry's fields as records laid end to end in one buffer and finds them by walking it
 * from the start. Every key is classified by numberOf on its way in, so it has just one encoding;
 * lookups and the byte-wise comparison of maps rest on that. appendRecord writes the layout that
 * Cursor::next, and in part locateNumber and Builder::append, read back, so these must change
 * together. Builder gathers records first and sorts out repeated keys in finish().
 */
#include "storage/field_map.h"

#include "core/per_thread.h"

#include <array>
#include <unordered_map>

namespace {

constexpr int MaxNumbered = 127;

// The digits of every numbered key, for the records that name theirs by number.
const std::array<std::string, MaxNumbered + 1>& digits()
{
    // Slot 0 stays empty, since number 0 marks a key kept as text.
    static const std::array<std::string, MaxNumbered + 1> table = [] {
        std::array<std::string, MaxNumbered + 1> t;
        for (int n = 1; n <= MaxNumbered; ++n)
            t[size_t(n)] = std::to_string(n);
        return t;
    }();
    return table;
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
// 0x02, and a length below 128 takes one byte.
template <typename Bytes> void appendLength(Bytes& out, quint64 n)
{
    while (n >= 0x80) {
        out.push_back(char(0x80 | (n & 0x7F)));
        n >>= 7;
    }
    out.push_back(char(n));
}

// Each thread's buffer for the map being built: one allocation of the exact size per finished map.
struct Scratch {
    std::string bytes;
    bool busy = false;
};
// A scratch buffer grown past 1 MiB is freed with its builder, so one huge map does not tie up
// memory for the thread's life.
constexpr size_t ScratchKept = 1 << 20;

// Reverses appendLength and leaves the pointer just after the length: 0xAC 0x02 gives 44 + (2 <<
// 7) = 300. The loop ends only at a byte below 0x80, so it must start on a length.
quint64 readLength(const char*& at)
{
    quint64 n = 0;
    int shift = 0;
    for (;;) {
        const auto byte = quint8(*at++);
        n |= quint64(byte & 0x7F) << shift;
        if (byte < 0x80)
            return n;
        shift += 7;
    }
}

QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

// Needs at < end. The value and a text key are views into the buffer and last only until it
// changes; a numbered key points into the digit table.
FieldMap::Record FieldMap::Cursor::next()
{
    Record r{};
    r.begin = at - base;
    r.number = quint8(*at++);
    if (r.number != 0) {
        r.key = digits()[size_t(r.number)];
    } else {
        const auto n = size_t(readLength(at));
        r.key = std::string_view(at, n);
        at += n;
    }
    const auto n = size_t(readLength(at));
    r.valueBegin = at - base;
    r.value = std::string_view(at, n);
    at += n;
    r.end = at - base;
    return r;
}

int FieldMap::numberOf(std::string_view key)
{
    // A leading zero makes the key text, because "07" must come back as "07" and not as "7". "127"
    // is a number, while "128" is too large and stays text.
    if (key.empty() || key.size() > 3 || key[0] < '1' || key[0] > '9')
        return 0;
    int n = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n <= MaxNumbered ? n : 0;
}

FieldMap::EncodedKey FieldMap::encodeKey(const QString& key)
{
    EncodedKey k;
    if (key.size() <= 3) {
        char ascii[3];
        bool plain = true;
        for (qsizetype i = 0; i < key.size(); ++i) {
            const char16_t c = key[i].unicode();
            // Checked on the full code unit: U+0131 cut to a char would be 0x31, the digit 1, and
            // pass for field 1.
            plain = plain && c < 0x80;
            ascii[i] = char(c);
        }
        if (plain)
            k.number = numberOf(std::string_view(ascii, size_t(key.size())));
    }
    if (k.number == 0)
        k.text = key.toUtf8();
    return k;
}

template <typename Bytes>
void FieldMap::appendRecord(Bytes& out, int number, std::string_view key, std::string_view value)
{
    out.push_back(char(number));
    if (number == 0) {
        appendLength(out, key.size());
        out.append(key.data(), key.size());
    }
    appendLength(out, value.size());
    out.append(value.data(), value.size());
}

FieldMap::Found FieldMap::locateNumber(int number) const
{
    Cursor c{data_.constData(), data_.constData() + data_.size(), data_.constData()};
    while (c.at < c.end) {
        // A numbered record is its number, the value's length and the value: skipped without decoding
        // the key.
        if (quint8(*c.at) == number)
            return Found{true, c.next()};
        c.next();
    }
    return {};
}

FieldMap::Found FieldMap::locate(const EncodedKey& key) const
{
    if (key.number != 0)
        return locateNumber(key.number);
    const std::string_view wanted = key.view();
    Cursor c{data_.constData(), data_.constData() + data_.size(), data_.constData()};
    while (c.at < c.end) {
        const Record r = c.next();
        if (r.number == 0 && r.key == wanted)
            return Found{true, r};
    }
    return {};
}

QString FieldMap::value(const QString& key, const QString& fallback) const
{
    const Found f = locate(encodeKey(key));
    return f.found ? text(f.record.value) : fallback;
}

std::optional<QString> FieldMap::find(const QString& key) const
{
    const Found f = locate(encodeKey(key));
    if (!f.found)
        return std::nullopt;
    return text(f.record.value);
}

QString FieldMap::field(int number) const
{
    // Numbers outside 1 … 127 are stored under their text, so 128 is looked up as the key "128".
    if (number < 1 || number > MaxNumbered)
        return value(QString::number(number));
    const Found f = locateNumber(number);
    return f.found ? text(f.record.value) : QString();
}

void FieldMap::insert(const QString& key, const QString& value)
{
    const EncodedKey k = encodeKey(key);
    const QByteArray v = value.toUtf8();
    const Found f = locate(k);
    QByteArray record;
    appendRecord(record, k.number, k.view(), std::string_view(v.constData(), size_t(v.size())));
    // Offsets stay right when replace() detaches or moves the shared buffer, where pointers would
    // not. The whole record is swapped because a new value may need a longer length prefix.
    if (f.found) {
        data_.replace(f.record.begin, f.record.end - f.record.begin, record);
        return;
    }
    data_.append(record);
    ++count_;
}

bool FieldMap::remove(const QString& key)
{
    const Found f = locate(encodeKey(key));
    if (!f.found)
        return false;
    data_.remove(f.record.begin, f.record.end - f.record.begin);
    --count_;
    return true;
}

QStringList FieldMap::keys() const
{
    QStringList out;
    out.reserve(count_);
    forEachUtf8([&](std::string_view key, std::string_view) { out.append(text(key)); });
    return out;
}

qsizetype FieldMap::valueBytes() const
{
    qsizetype n = 0;
    forEachUtf8([&](std::string_view, std::string_view value) { n += qsizetype(value.size()); });
    return n;
}

FieldMap::const_iterator FieldMap::begin() const
{
    return const_iterator(data_.constData(), data_.constData() + data_.size());
}

// Iterators compare by position alone, so begin() of an empty map equals end(). They point into
// the buffer, so changing the map ends their use.
FieldMap::const_iterator FieldMap::end() const
{
    const char* last = data_.constData() + data_.size();
    return const_iterator(last, last);
}

FieldMap::Entry FieldMap::const_iterator::operator*() const
{
    Cursor c{at_, end_, at_};
    const Record r = c.next();
    return Entry{text(r.key), text(r.value)};
}

FieldMap::const_iterator& FieldMap::const_iterator::operator++()
{
    Cursor c{at_, end_, at_};
    c.next();
    at_ = c.at;
    return *this;
}

std::string_view FieldMap::const_iterator::keyUtf8() const
{
    Cursor c{at_, end_, at_};
    return c.next().key;
}

std::string_view FieldMap::const_iterator::valueUtf8() const
{
    Cursor c{at_, end_, at_};
    return c.next().value;
}

// A second builder alive on the same thread finds the scratch buffer busy and writes to its own
// string, so their records never mix.
FieldMap::Builder::Builder()
{
    Scratch& scratch = PerThread::get<Scratch>();
    if (!scratch.busy) {
        scratch.busy = true;
        data_ = &scratch.bytes;
        data_->clear();
    } else {
        data_ = &own_;
    }
}

FieldMap::Builder::~Builder()
{
    if (data_ == &own_)
        return;
    Scratch& scratch = PerThread::get<Scratch>();
    if (data_ == &scratch.bytes) {
        if (scratch.bytes.capacity() > ScratchKept)
            std::string().swap(scratch.bytes);
        scratch.busy = false;
    }
}

void FieldMap::Builder::append(std::string_view key, std::string_view value)
{
    const int number = numberOf(key);
    if (number != 0) {
        // One bit per catalogue number in two 64-bit words: 70 is bit 6 of word 1.
        quint64& bits = numbered_[number / 64];
        const quint64 bit = quint64(1) << (number % 64);
        repeated_ = repeated_ || (bits & bit) != 0;
        bits |= bit;
    } else if (!repeated_) {
        // A key of its own text is compared with the earlier ones of its kind, which are few in an
        // entry; past that many, finish() sorts the repeats out once.
        if (textKeyCount_ < int(std::size(textKeys_))) {
            for (int i = 0; i < textKeyCount_ && !repeated_; ++i) {
                // The + 1 skips the zero number byte that opens a text-keyed record; the key's
                // length follows it.
                const char* at = data_->data() + textKeys_[i] + 1;
                const auto n = size_t(readLength(at));
                repeated_ = std::string_view(at, n) == key;
            }
            textKeys_[textKeyCount_++] = qsizetype(data_->size());
        } else {
            // The 33rd text key sets the flag without a comparison, so finish() takes the longer
            // path even when no key repeats.
            repeated_ = true;
        }
    }
    appendRecord(*data_, number, key, value);
    ++count_;
}

FieldMap FieldMap::Builder::finish()
{
    FieldMap out;
    if (!repeated_) {
        out.data_ = QByteArray(data_->data(), qsizetype(data_->size()));
        out.count_ = count_;
    } else {
        // First position, last value: one pass to find each key's last value, one to write.
        struct Slot {
            std::string_view value;
            bool written = false;
        };
        // Its keys and values are views into the builder's buffer, which must stay unchanged until
        // the second loop has written its last record.
        std::unordered_map<std::string_view, Slot> last;
        last.reserve(size_t(count_));
        std::vector<Record> records;
        records.reserve(size_t(count_));
        Cursor c{data_->data(), data_->data() + data_->size(), data_->data()};
        while (c.at < c.end) {
            records.push_back(c.next());
            // Later records overwrite the value: a=1, b=2, a=3 comes out as a=3, b=2.
            last[records.back().key].value = records.back().value;
        }
        QByteArray data;
        data.reserve(qsizetype(data_->size()));
        int count = 0;
        for (const Record& r : records) {
            Slot& slot = last[r.key];
            if (slot.written)
                continue;
            slot.written = true;
            appendRecord(data, r.number, r.key, slot.value);
            ++count;
        }
        data.squeeze();
        out.data_ = std::move(data);
        out.count_ = count;
    }
    // Resets the builder for another map; a borrowed scratch buffer stays busy until the
    // destructor.
    data_->clear();
    count_ = 0;
    numbered_[0] = numbered_[1] = 0;
    textKeyCount_ = 0;
    repeated_ = false;
    return out;
}
