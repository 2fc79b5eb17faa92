#pragma once

#include "engine/ConsoleObject.h"
#include "engine/TestObject.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

// The test engine: the application folder, the test bitmaps and their
// artifact counts, the console it reports to and the surface it measures.
// It holds the console and the surface without owning their windows: a
// control whose window is gone raises error 91 when it is used.
class clsCorvane {
public:
    // Class_Initialize: the folder is the application folder unless given.
    clsCorvane();
    explicit clsCorvane(const QString& applicationFolder);

    void SetConsoleObject(const std::shared_ptr<ConsoleObject>& ConsoleObject);
    void ConsoleTextAdd(const QString& Inp);
    void SetTestObject(const std::shared_ptr<TestObject>& TestObject);
    void MoveTestObject(std::int32_t objLeft, std::int32_t objTop);
    void LoadBitmap(std::int16_t Id);
    // LoadBitmap in two steps, for a caller that places the test object for
    // the picture's size in between: the bitmap read from its file, and a
    // picture put on the test object.
    QImage ReadBitmap(std::int16_t Id) const;
    void ShowPicture(const QImage& picture);
    void RecordPixels();
    void TestPixels(std::int16_t Id);
    std::int32_t GetScore(std::int16_t Id) const;
    std::int32_t GetBitmapCount() const;
    QString GetPath() const;
    void AddBitmap(const QString& BitmapPath);

    // The full path of bitmap Id (for naming a bitmap in a report).
    QString GetBitmapPath(std::int16_t Id) const;
    // Where the last TestPixels found the display showing another colour
    // than the record: one point per artifact, in the surface's pixels.
    const std::vector<QPoint>& GetArtifactPoints() const { return artifactPoints; }
    // The points the last TestPixels could not compare (the display could
    // not vouch for them), as runs down a column, in the surface's pixels;
    // and how many points it compared and could not compare. A point not
    // compared is never counted as clean.
    const std::vector<QRect>& GetUncheckedAreas() const { return uncheckedAreas; }
    std::int64_t GetComparedCount() const { return compared; }
    std::int64_t GetUncheckedCount() const { return unchecked; }

private:
    // The recorded colours, x from 0 to W - 1, y from 0 to H - 1.
    struct PixelGrid {
        std::int32_t width = 0, height = 0;
        std::vector<std::int32_t> colours;
        bool bounded() const { return width > 0 && height > 0; }
        std::int32_t& at(std::int32_t x, std::int32_t y);
    };

    ConsoleObject& console() const;
    TestObject& test() const;

    QString strPath;
    std::vector<QString> strBitmaps;
    std::vector<std::int32_t> lngScores;
    PixelGrid lngPixels;
    std::shared_ptr<ConsoleObject> objConsole;
    std::shared_ptr<TestObject> objTest;
    std::vector<QPoint> artifactPoints;
    std::vector<QRect> uncheckedAreas;
    std::int64_t compared = 0, unchecked = 0;
    std::vector<std::int32_t> shownColumn;     // one column of a check, reused
    std::vector<std::uint8_t> uncheckedColumn; // and which of its points were not read
};

} // namespace engine
