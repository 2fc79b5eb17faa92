#include "engine/clsCorvane.h"

#include "engine/Version.h"
#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/WinApi.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {

using platform::Error;
namespace err = platform::err;

namespace {
// The classic conversion of a size to a 32-bit integer: nearest, halves to even.
std::int32_t toLong(double value) {
    const long rounded = std::lrint(value);
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
          rounded <= std::numeric_limits<std::int32_t>::max()))
        throw Error(err::Overflow);
    return static_cast<std::int32_t>(rounded);
}

template <typename T> const T& element(const std::vector<T>& list, std::int64_t index) {
    if (index < 0 || index >= static_cast<std::int64_t>(list.size()))
        throw Error(err::SubscriptOutOfRange);
    return list[static_cast<std::size_t>(index)];
}
} // namespace

std::int32_t& clsCorvane::PixelGrid::at(std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= width || y >= height)
        throw Error(err::SubscriptOutOfRange);
    return colours[static_cast<std::size_t>(x) * static_cast<std::size_t>(height) +
                   static_cast<std::size_t>(y)];
}

clsCorvane::clsCorvane() : clsCorvane(platform::AppPath()) {}

clsCorvane::clsCorvane(const QString& applicationFolder) : strPath(applicationFolder) {
    // The folder always ends in the platform's separator; the root stays as it is.
    if (!strPath.endsWith(QDir::separator()))
        strPath += QDir::separator();
    strBitmaps.assign(1, QString());
    lngScores.assign(1, 0);
}

QString clsCorvane::GetPath() const {
    return strPath;
}

void clsCorvane::AddBitmap(const QString& BitmapPath) {
    strBitmaps.back() = BitmapPath;
    strBitmaps.emplace_back();
    lngScores.push_back(0);
}

std::int32_t clsCorvane::GetBitmapCount() const {
    return static_cast<std::int32_t>(strBitmaps.size()) - 2;
}

std::int32_t clsCorvane::GetScore(std::int16_t Id) const {
    return element(lngScores, Id);
}

QString clsCorvane::GetBitmapPath(std::int16_t Id) const {
    return element(strBitmaps, Id);
}

ConsoleObject& clsCorvane::console() const {
    if (!objConsole)
        throw Error(err::ObjectNotSet);
    return *objConsole;
}

TestObject& clsCorvane::test() const {
    if (!objTest)
        throw Error(err::ObjectNotSet);
    return *objTest;
}

void clsCorvane::SetConsoleObject(const std::shared_ptr<ConsoleObject>& ConsoleObject) {
    objConsole = ConsoleObject;
    console().setLocked(true);
    ConsoleTextAdd(QStringLiteral("Corvane ") + QLatin1String(kCorvaneVersion) +
                   QStringLiteral(" Engine instance created."));
}

void clsCorvane::ConsoleTextAdd(const QString& Inp) {
    console().AppendLine(Inp);
}

void clsCorvane::SetTestObject(const std::shared_ptr<TestObject>& TestObject) {
    objTest = TestObject;
    engine::TestObject& surface = test();
    surface.setAutoRedraw(false);
    surface.setScaleMode(vbPixels);
    surface.setAutoSize(true);
    surface.Parent().setScaleMode(vbPixels);
    platform::SetWindowPos(static_cast<std::int32_t>(surface.Parent().hwnd()),
                           platform::HWND_TOPMOST, 0, 0, 0, 0,
                           platform::SWP_NOMOVE | platform::SWP_NOSIZE);
    surface.Cls();
}

void clsCorvane::LoadBitmap(std::int16_t Id) {
    ShowPicture(ReadBitmap(Id));
}

QImage clsCorvane::ReadBitmap(std::int16_t Id) const {
    return platform::LoadPicture(element(strBitmaps, Id));
}

void clsCorvane::ShowPicture(const QImage& picture) {
    test().setPicture(picture);
}

void clsCorvane::MoveTestObject(std::int32_t objLeft, std::int32_t objTop) {
    test().Move(objLeft, objTop);
}

void clsCorvane::RecordPixels() {
    TestObject& surface = test();
    const std::int32_t W = toLong(surface.ScaleWidth());
    const std::int32_t H = toLong(surface.ScaleHeight());
    // A new grid every time, in the memory of the last one: a run records
    // pictures of one size over and over.
    lngPixels.width = 0;
    lngPixels.height = 0;
    lngPixels.colours.clear();
    if (W > 0 && H > 0) {
        lngPixels.width = W;
        lngPixels.height = H;
        lngPixels.colours.assign(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0);
    }
    surface.setAutoRedraw(true);
    // Point by point, x then y, a column at a time: the grid holds a column's
    // colours side by side. Every point of the picture, 0 to W - 1 by 0 to
    // H - 1: the classic loops from 1 to W and 1 to H never read the first
    // column and row, and read the last ones outside the picture.
    for (std::int32_t x = 0; x < W && H > 0; ++x)
        surface.PointColumn(static_cast<float>(x), 0.0f, H, &lngPixels.at(x, 0));
    surface.setAutoRedraw(false);
}

void clsCorvane::TestPixels(std::int16_t Id) {
    element(lngScores, Id);
    TestObject& surface = test();
    // Nothing was recorded yet: the grid has no bounds.
    if (!lngPixels.bounded())
        throw Error(err::SubscriptOutOfRange);
    std::int32_t& score = lngScores[static_cast<std::size_t>(Id)];
    score = 0;
    artifactPoints.clear();
    uncheckedAreas.clear();
    compared = 0;
    unchecked = 0;
    const std::int32_t W = toLong(surface.ScaleWidth());
    for (std::int32_t x = 0; x < W; ++x) {
        const std::int32_t H = toLong(surface.ScaleHeight());
        // The points of this column that the record holds; the first one past
        // them has no recorded colour to compare with.
        const std::int32_t recorded = x < lngPixels.width ? std::min(H, lngPixels.height) : 0;
        if (recorded > 0) {
            const auto n = static_cast<std::size_t>(recorded);
            shownColumn.resize(n);
            uncheckedColumn.resize(n);
            surface.PointColumn(static_cast<float>(x), 0.0f, recorded, shownColumn.data());
            surface.UncheckedColumn(static_cast<float>(x), 0.0f, recorded, uncheckedColumn.data());
            const std::int32_t* expected = &lngPixels.at(x, 0);
            std::int32_t runStart = -1;
            for (std::int32_t y = 0; y < recorded; ++y) {
                const auto i = static_cast<std::size_t>(y);
                if (uncheckedColumn[i]) {
                    if (runStart < 0)
                        runStart = y;
                    continue;
                }
                if (runStart >= 0) {
                    uncheckedAreas.emplace_back(x, runStart, 1, y - runStart);
                    runStart = -1;
                }
                ++compared;
                if (shownColumn[i] != expected[y]) {
                    ++score;
                    artifactPoints.emplace_back(x, y);
                }
            }
            if (runStart >= 0)
                uncheckedAreas.emplace_back(x, runStart, 1, recorded - runStart);
        }
        if (recorded < H)
            throw Error(err::SubscriptOutOfRange);
    }
    unchecked = 0;
    for (const QRect& r : uncheckedAreas)
        unchecked += r.height();
}

} // namespace engine
