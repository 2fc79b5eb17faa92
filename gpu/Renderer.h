#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
struct GlFunctions;
}

namespace gpu {

// The card stopped answering: a wait on it passed its deadline, or the
// driver reported that the context was reset. A finding, not a failure of
// the program.
struct CardFault : std::exception {
    enum class Kind { Hang, Reset };
    Kind kind;
    QString detail; // for a reset: "guilty", "innocent" or "unknown"
    double waited;  // seconds the unanswered wait lasted
    CardFault(Kind k, QString d, double w = 0) : kind(k), detail(std::move(d)), waited(w) {}
    const char* what() const noexcept override { return "the graphics card stopped responding"; }
};

// A stop was asked for while the program waited on the card.
struct WaitStopped : std::exception {
    const char* what() const noexcept override { return "stopped while waiting for the card"; }
};

// How every wait on the card ends when the card does not answer.
struct WaitPolicy {
    double deadlineSeconds = 10;
    // Asked while a wait goes on; true ends it with WaitStopped.
    std::function<bool()> stop = {};
    // Stand-ins for the driver, for tests: a fence wait that answers like
    // glClientWaitSync (0x911A signalled, 0x911B timed out...), and the
    // answer of glGetGraphicsResetStatus (0 when none).
    std::function<unsigned(void* fence, std::uint64_t timeoutNs)> clientWait = {};
    std::function<unsigned()> resetStatus = {};
};

// The GPU side of the test on the current OpenGL context (GlWindow's): a ring of RGBA8
// framebuffer objects the passes are drawn into, the draw shader, the check
// shader with an occlusion query per target, and a ring of pixel-pack
// buffers that read frames back while later ones are drawn. Nothing is
// filtered, blended or multisampled, so every pixel has exactly one right
// value. Every wait on the card has a deadline (WaitPolicy).
// A pixel's place in framebuffer coordinates (y up).
struct Place {
    int x = 0, y = 0;
    friend bool operator==(const Place&, const Place&) = default;
};

class Renderer {
public:
    // The most planted places a check carries: one in each slot of rows, a
    // row's slot being its number modulo kMostPlanted.
    static constexpr int kMostPlanted = 8;
    static_assert((kMostPlanted & (kMostPlanted - 1)) == 0, "a slot is a row's low bits");
    static constexpr int PlantedSlot(int y) { return y & (kMostPlanted - 1); }

    // drawShader stands in for kFragmentShader in tests that need a wrong
    // drawing, checkShader for kCheckShader in tests that need a check that
    // does not run; each takes the same uniforms.
    // The check reads each target through a view as 32-bit words where the
    // context has texture views, with wordView false never (tests of the
    // other route).
    Renderer(QSize size, int readbackBuffers, int targets = 3, const char* drawShader = nullptr,
             const char* checkShader = nullptr, bool wordView = true);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    QSize Size() const { return size_; }
    int Buffers() const { return static_cast<int>(slots_.size()) - 1; }
    int Targets() const { return static_cast<int>(targets_.size()); }
    static QString RendererString();
    static QString DriverString();
    static QString VendorString();

    // The rounds of the chain every pixel gets after its hash.
    void SetRounds(std::uint32_t rounds) { rounds_ = rounds; }
    std::uint32_t Rounds() const { return rounds_; }
    // Whether the check reads the targets as words (see the constructor).
    bool ChecksWords() const;
    void SetWaitPolicy(WaitPolicy policy) { waits_ = std::move(policy); }

    // The target the next calls draw into, check, overwrite, read or show.
    void Use(int target);
    int Current() const { return current_; }

    // Draws a frame with the seed into the current target.
    void Draw(std::uint32_t seed);
    // Replaces one pixel of the current target (framebuffer coordinates).
    void Overwrite(int x, int y, std::uint32_t value);

    // Checks the current target on the card against the seed (see
    // kCheckShader), counting the wrong pixels with an occlusion query. At
    // each planted place (each in rows of a slot of its own, PlantedSlot; of
    // two in one slot only the last is planted, and the check counts one
    // fewer than was planted: lost, never clean) the check's
    // reference is the right word XOR flip (not 0), so a check that covered
    // every pixel counts exactly the planted places plus the wrong pixels.
    void BeginCheck(std::uint32_t seed, const std::vector<Place>& planted = {},
                    std::uint32_t flip = 0);
    bool CheckPending(int target) const;
    // Waits for a target's check and returns how many pixels were wrong.
    std::uint64_t CheckResult(int target);

    // Starts reading the current target into a buffer of the ring; returns
    // at once where the driver can copy in the background.
    void StartReadback(int slot);
    // Waits for a buffer's frame and maps it: rows bottom first, one word
    // per pixel. Unmap before the slot is used again.
    const std::uint32_t* MapReadback(int slot);
    void UnmapReadback(int slot);
    // Reads a whole target now, through a buffer of its own; EndReadTarget
    // releases it.
    const std::uint32_t* ReadTarget(int target);
    void EndReadTarget();

    // Shows the current target on the window's framebuffer, scaled to its
    // size, with a line of text (an image) over its top left corner.
    void Present(unsigned framebuffer, QSize target, const QImage& overlay = {});
    // Waits until the GPU has finished everything sent so far.
    void Finish();
    // Throws CardFault when the driver says the context was reset.
    void CheckReset();

private:
    struct Slot;
    struct Target;
    void exactState();
    bool wordsAsStored();
    void waitFence(void* fence);
    unsigned link(const char* vertex, const char* fragment, QString* log);
    const platform::GlFunctions* gl_;
    QSize size_;
    std::vector<std::unique_ptr<Target>> targets_;
    int current_ = 0;
    unsigned program_ = 0, check_ = 0;
    unsigned vao_ = 0;
    unsigned checkFbo_ = 0, checkRenderbuffer_ = 0;
    int seedLocation_ = -1, roundsLocation_ = -1;
    int plantedLocation_ = -1, plantedFlipLocation_ = -1;
    std::uint32_t rounds_ = 0;
    WaitPolicy waits_;
    using ResetStatusFn = unsigned (*)();
    ResetStatusFn resetStatus_ = nullptr;
    unsigned overlayTexture_ = 0, overlayFbo_ = 0;
    std::vector<std::unique_ptr<Slot>> slots_;
};

} // namespace gpu
