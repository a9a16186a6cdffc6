/*
 * Test doubles and builders for library audits. FakeResearch records what it is asked and then
 * answers through a replaceable function, or through its static default when none is set. A test
 * can therefore override one kind of answer, or wrap the default, and afterwards inspect the
 * recorded requests. The free functions build entries and tasks to feed into an audit.
 */
#pragma once
#include "audit/library_audit.h"
#include "core/file_ops.h"
#include "storage/plant.h"

#include <QDir>
#include <QImage>
#include <QString>
#include <functional>

// Research without a network: an answer per entry (by default the entry itself with a few researched
// values), and photographs written as small PNG files into a fresh ai-images folder.
class FakeResearch : public AuditResearch {
public:
    // Left empty, these two fall back to defaultAnswer and writePhotos.
    std::function<Plant(const Plant&)> answer;
    std::function<AuditPhotoSearch(const QString& latin, const QStringList& categories, const QString& folder)> photos;
    QStringList researched;
    QList<QStringList> photoRequests;

    static Plant defaultAnswer(const Plant& entry)
    {
        // Starts from an empty plant, so only the identifier and Latin name are carried over from
        // the entry; its other values are not copied.
        Plant out = Plant::empty(entry.id, QStringLiteral("device"));
        out.setField(2, entry.latin);
        out.setField(6, QStringLiteral("Full sun"));
        out.fields.insert(QStringLiteral("_research_sources"),
                          QStringLiteral("[\"https://plants.example.edu/%1\"]").arg(entry.id));
        out.fields.insert(QStringLiteral("_taxon_verification"),
                          QStringLiteral("NC State research reported a match (verify sources)"));
        return out;
    }

    static AuditPhotoSearch writePhotos(const QStringList& categories, const QString& folder)
    {
        // Shared by all instances in the process, so each call gets its own folder:
        // ai-images-1001, then ai-images-1002. The numbering starts again in a new process.
        static int counter = 0;
        const QString dir = folder + QStringLiteral("/ai-images-") + QString::number(1000 + ++counter);
        FileOps::makeDirectories(dir);
        AuditPhotoSearch out;
        for (const QString& category : categories) {
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(QColor(60, 112, 70));
            // The category is the file name, so a category listed twice overwrites its image and
            // yields two records for one file.
            const QString file = dir + QLatin1Char('/') + category + QStringLiteral(".png");
            image.save(file, "PNG");
            out.photos.append(ResearchPhoto{category, QStringLiteral("https://images.example.org/") + category,
                                            QStringLiteral("https://images.example.org/page/") + category,
                                            QStringLiteral("A. Grower"), QStringLiteral("CC BY 4.0"),
                                            QStringLiteral("https://creativecommons.org/licenses/by/4.0/"), file,
                                            QStringLiteral("png")});
        }
        return out;
    }

    Plant research(const Plant& entry) override
    {
        // Recorded before answering, so the request is counted even if the answer function throws.
        researched.append(entry.latin);
        return answer ? answer(entry) : defaultAnswer(entry);
    }

    AuditPhotoSearch collectPhotos(const QString& latin, const QStringList&, const QString& folder,
                                   const QStringList& categories, const QString&) override
    {
        // One list is added per call, even an empty one, so the size of photoRequests is the
        // number of calls.
        photoRequests.append(categories);
        return photos ? photos(latin, categories, folder) : writePhotos(categories, folder);
    }
};

// A stored-looking entry for a queue: identifier, Latin name, kind and updated_at.
inline Plant auditEntry(const QString& id, const QString& latin, const QString& kind = QStringLiteral("Plant"),
                        qint64 updatedAt = 1700000000000000)
{
    Plant p = Plant::empty(id, QStringLiteral("device"));
    p.setField(2, latin);
    // The default kind is not written to the fields, so a test for an explicitly stored "Plant"
    // has to insert it itself.
    if (kind != QStringLiteral("Plant"))
        p.fields.insert(QStringLiteral("_entry_kind"), kind);
    // The fixed default gives entries equal times on every run; pass different values where a test
    // depends on their order.
    p.updatedAt = updatedAt;
    return p;
}

inline AuditTask auditTask(int slot, const Plant& plant, QStringList missing = {})
{
    AuditTask t;
    t.slotNumber = slot;
    t.plant = plant;
    // The list is taken by value and moved in, so the caller's own copy stays unchanged unless it
    // is moved from.
    t.missingPhotos = std::move(missing);
    return t;
}
