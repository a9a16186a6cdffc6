#pragma once
#include <QString>

// A photograph found by research and not stored yet: the editor keeps the ones the user did not exclude
// and adds them to the entry after it has been saved.
struct ResearchPhoto {
    QString category;  // photo category key ("whole", "leaf", ...)
    QString sourceUrl; // the image's own address
    QString pageUrl;   // the page that shows it; stored as the photograph's source
    QString author;    // stored as the photograph's credit
    QString license;
    QString licenseUrl;
    QString file;      // the downloaded image in the research job's temporary folder
    QString extension; // "jpg", "png" or "webp"

    bool operator==(const ResearchPhoto& other) const = default;
};
