// Built as its own module (see CMakeLists.txt), never into the program.
#include <QCoreApplication>
#include <QOpenGLContext>

// Qt's own setter for the context that every OpenGL context of the program
// shares with. It is exported but not in Qt's public headers.
void qt_gl_set_global_share_context(QOpenGLContext* context);

// The browser engine draws with OpenGL contexts shared with this one. Qt makes
// it at start-up when asked to (Qt::AA_ShareOpenGLContexts), which loads the
// OpenGL driver into every start of the program; it is made here instead,
// before the first browser, which is all the engine needs.
extern "C" Q_DECL_EXPORT void quorrel_share_gl_context() {
    if (QOpenGLContext::globalShareContext())
        return;
    auto* context = new QOpenGLContext(QCoreApplication::instance());
    if (!context->create()) {
        delete context;
        return; // the engine then draws without OpenGL, as it can
    }
    qt_gl_set_global_share_context(context);
}
