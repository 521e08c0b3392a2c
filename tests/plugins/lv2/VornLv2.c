/* Careless LV2 test plug-ins, one binary for a bundle of three and a second
 * bundle of one:
 *   gain     stereo gain by a control port (the state is its port values)
 *   late     delays by 64 frames but writes its latency port only from its
 *            second block on (the port holds what the host put there
 *            until then)
 *   prints   writes to standard output when made, activated and run
 *   crash    dereferences null when instantiated (its own bundle)
 *   noview   the gain, with an X11 UI that never starts: its instantiate
 *            gives no handle, as UIs do that find no usable display or GL
 *            (its own bundle)
 */
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define URI_BASE "urn:vorn:test:lv2:"
#define DELAY 64

enum { IN_L, IN_R, OUT_L, OUT_R, GAIN, LATENCY };

typedef struct
{
    const float* in[2];
    float* out[2];
    const float* gain;
    float* latency;
    int prints;
    int late;
    int runs;
    float history[2][DELAY];
    int position;
} Plugin;

static LV2_Handle make(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features)
{
    (void)rate;
    (void)bundle;
    (void)features;
    Plugin* self = calloc(1, sizeof(Plugin));
    self->late = strcmp(descriptor->URI, URI_BASE "late") == 0;
    self->prints = strcmp(descriptor->URI, URI_BASE "prints") == 0;
    if (self->prints)
        printf("prints: instantiated\n");
    return self;
}

static LV2_Handle crash(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                        const LV2_Feature* const* features)
{
    (void)descriptor;
    (void)rate;
    (void)bundle;
    (void)features;
    volatile int* nowhere = NULL;
    *nowhere = 1;
    return NULL;
}

static void connect(LV2_Handle handle, uint32_t port, void* data)
{
    Plugin* self = handle;
    switch (port)
    {
    case IN_L: self->in[0] = data; break;
    case IN_R: self->in[1] = data; break;
    case OUT_L: self->out[0] = data; break;
    case OUT_R: self->out[1] = data; break;
    case GAIN: self->gain = data; break;
    case LATENCY: self->latency = data; break;
    default: break;
    }
}

static void activate(LV2_Handle handle)
{
    Plugin* self = handle;
    memset(self->history, 0, sizeof self->history);
    self->position = 0;
    if (self->prints)
        printf("prints: activated\n");
}

static void run(LV2_Handle handle, uint32_t frames)
{
    Plugin* self = handle;
    const float gain = self->gain != NULL ? *self->gain : 1.0f;
    if (self->prints)
        printf("prints: run %u\n", frames);
    for (int c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < frames; ++k)
            self->out[c][k] = gain * self->in[c][k];
    if (self->late)
    {
        for (uint32_t k = 0; k < frames; ++k)
        {
            for (int c = 0; c < 2; ++c)
            {
                const float delayed = self->history[c][self->position];
                self->history[c][self->position] = self->out[c][k];
                self->out[c][k] = delayed;
            }
            self->position = (self->position + 1) % DELAY;
        }
        /* The port is the host's until the plug-in first writes it. */
        if (self->latency != NULL && self->runs > 0)
            *self->latency = (float)DELAY;
    }
    ++self->runs;
}

static void cleanup(LV2_Handle handle)
{
    free(handle);
}

static const LV2_Descriptor descriptors[] = {
    {URI_BASE "gain", make, connect, activate, run, NULL, cleanup, NULL},
    {URI_BASE "late", make, connect, activate, run, NULL, cleanup, NULL},
    {URI_BASE "prints", make, connect, activate, run, NULL, cleanup, NULL},
    {URI_BASE "crash", crash, connect, activate, run, NULL, cleanup, NULL},
    {URI_BASE "noview", make, connect, activate, run, NULL, cleanup, NULL},
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : NULL;
}

static LV2UI_Handle viewThatDoesNotStart(const LV2UI_Descriptor* descriptor, const char* uri, const char* bundle,
                                         LV2UI_Write_Function write, LV2UI_Controller controller,
                                         LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    (void)descriptor, (void)uri, (void)bundle, (void)write, (void)controller, (void)widget, (void)features;
    return NULL;
}

/* Never called for a UI that gave no handle; fatal if a host does. */
static void viewCleanup(LV2UI_Handle handle)
{
    if (handle == NULL)
        abort();
}

static int viewIdle(LV2UI_Handle handle)
{
    if (handle == NULL)
        abort();
    return 0;
}

static const LV2UI_Idle_Interface idleInterface = {viewIdle};

static const void* viewExtension(const char* uri)
{
    return strcmp(uri, LV2_UI__idleInterface) == 0 ? &idleInterface : NULL;
}

static const LV2UI_Descriptor views[] = {
    {URI_BASE "noview#ui", viewThatDoesNotStart, viewCleanup, NULL, viewExtension},
};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index < sizeof views / sizeof views[0] ? &views[index] : NULL;
}
