#pragma once

#include <memory>
#include <utility>

class QWidget;

// The base of the per-page models, which hold a page's controllers and
// defaults. Made once per page through createModel.
class PageModel {
public:
    virtual ~PageModel() = default;

    // Runs once, when the model is made; does nothing unless overridden.
    virtual void initState(QWidget *context) {}
    // A model that holds controllers releases them here.
    virtual void dispose() {}

    bool initialised() const { return m_initialised; }
    // Runs initState unless it has run already.
    void _init(QWidget *context)
    {
        if (m_initialised) return;
        initState(context);
        m_initialised = true;
    }

private:
    bool m_initialised = false;
};

// A new model from the builder, initialised for the page.
template <typename Builder>
auto createModel(QWidget *context, Builder &&builder)
{
    auto model = std::forward<Builder>(builder)();
    model->_init(context);
    return model;
}
