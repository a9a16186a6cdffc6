#pragma once
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A small map that keeps insertion order; replacing a value keeps its position. Lookups are linear
// while the map is small, which is faster than hashing for the few dozen keys an entry holds and costs
// no memory (a library entry holds about fifty fields, and a hash index per entry of a large library
// adds up to more than its text); past that a hash index keeps a map read from outside data (any
// number of keys) linear to fill.
template <typename V> class OrderedMap {
public:
    using Entry = QPair<QString, V>;

    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    V value(const QString& key, const V& fallback = V()) const
    {
        const int i = indexOf(key);
        return i < 0 ? fallback : entries_[i].second;
    }
    const V* find(const QString& key) const
    {
        const int i = indexOf(key);
        return i < 0 ? nullptr : &entries_[i].second;
    }
    void insert(const QString& key, V value)
    {
        const int i = indexOf(key);
        if (i >= 0) {
            entries_[i].second = std::move(value);
            return;
        }
        entries_.append({key, std::move(value)});
        if (!index_.isEmpty())
            index_.insert(key, int(entries_.size() - 1));
    }
    bool remove(const QString& key)
    {
        const int i = indexOf(key);
        if (i < 0)
            return false;
        entries_.removeAt(i);
        index_.clear(); // positions after i moved; rebuilt on the next lookup of a large map
        return true;
    }
    int indexOf(const QString& key) const
    {
        if (entries_.size() <= LinearLimit) {
            for (int i = 0; i < entries_.size(); ++i)
                if (entries_[i].first == key)
                    return i;
            return -1;
        }
        if (index_.size() != entries_.size()) {
            index_.clear();
            index_.reserve(entries_.size());
            for (int i = 0; i < entries_.size(); ++i)
                index_.insert(entries_[i].first, i);
        }
        return index_.value(key, -1);
    }
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    void clear()
    {
        entries_.clear();
        index_.clear();
    }
    void reserve(qsizetype n) { entries_.reserve(n); }
    QStringList keys() const
    {
        QStringList out;
        out.reserve(entries_.size());
        for (const auto& e : entries_)
            out.append(e.first);
        return out;
    }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }
    bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

private:
    static constexpr qsizetype LinearLimit = 128;
    QList<Entry> entries_;
    mutable QHash<QString, int> index_; // key → position, kept only past LinearLimit
};
