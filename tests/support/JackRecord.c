/* Records what other programs play on a JACK server, to prove that sound
 * reached the (virtual) audio device rather than only that a callback ran.
 *
 *   vorn_jack_record SERVER SECONDS OUT.raw
 *
 * Registers two input ports, connects every audio output port of every other
 * client as it appears (left to input 1, right to input 2 by port order),
 * records SECONDS from the first sound it hears (however long the program
 * under test takes to start on a loaded machine; at most a minute is waited
 * for it) and writes interleaved stereo 32-bit floats to OUT.raw.
 * Prints "recording" on standard output once its ports exist, so a test can
 * start the program under test afterwards. */
#include <jack/jack.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static jack_port_t* inputs[2];
static float* samples;
static size_t capacityFrames;
static atomic_size_t writtenFrames;
static atomic_int sounding; /* set at the first frame that is not silence */

static int process(jack_nframes_t frames, void* arg)
{
    (void)arg;
    const float* left = jack_port_get_buffer(inputs[0], frames);
    const float* right = jack_port_get_buffer(inputs[1], frames);
    jack_nframes_t i = 0;
    if (!atomic_load(&sounding))
    {
        while (i < frames && left[i] == 0.0f && right[i] == 0.0f)
            ++i;
        if (i == frames)
            return 0;
        atomic_store(&sounding, 1);
    }
    size_t at = atomic_load(&writtenFrames);
    for (; i < frames && at < capacityFrames; ++i, ++at)
    {
        samples[2 * at] = left[i];
        samples[2 * at + 1] = right[i];
    }
    atomic_store(&writtenFrames, at);
    return 0;
}

/* Connects the audio outputs of other clients that are not connected yet. */
static void connectNewOutputs(jack_client_t* client)
{
    const char** ports = jack_get_ports(client, NULL, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (ports == NULL)
        return;
    const char* own = jack_get_client_name(client);
    int index = 0;
    char previousClient[256] = "";
    for (int i = 0; ports[i] != NULL; ++i)
    {
        if (strncmp(ports[i], "system:", 7) == 0 || strncmp(ports[i], own, strlen(own)) == 0)
            continue;
        const char* colon = strchr(ports[i], ':');
        size_t clientLength = colon != NULL ? (size_t)(colon - ports[i]) : strlen(ports[i]);
        if (clientLength >= sizeof previousClient)
            clientLength = sizeof previousClient - 1;
        if (strncmp(previousClient, ports[i], clientLength) != 0 || previousClient[clientLength] != '\0')
        {
            memcpy(previousClient, ports[i], clientLength);
            previousClient[clientLength] = '\0';
            index = 0;
        }
        jack_port_t* target = inputs[index++ % 2];
        if (!jack_port_connected_to(target, ports[i]))
            jack_connect(client, ports[i], jack_port_name(target));
    }
    jack_free(ports);
}

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        fprintf(stderr, "usage: vorn_jack_record SERVER SECONDS OUT.raw\n");
        return 2;
    }
    const double seconds = atof(argv[2]);
    jack_status_t status;
    // Client names share one namespace of sockets across servers: each recorder takes its own.
    char clientName[32];
    snprintf(clientName, sizeof clientName, "vorn_record_%ld", (long)getpid());
    jack_client_t* client = jack_client_open(clientName, JackServerName | JackNoStartServer, &status, argv[1]);
    if (client == NULL)
    {
        fprintf(stderr, "vorn_jack_record: cannot connect to server %s (status 0x%x)\n", argv[1], (unsigned)status);
        return 1;
    }
    const jack_nframes_t rate = jack_get_sample_rate(client);
    capacityFrames = (size_t)(seconds * rate);
    samples = calloc(capacityFrames * 2 + 2, sizeof(float));
    inputs[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inputs[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (samples == NULL || inputs[0] == NULL || inputs[1] == NULL)
        return 1;
    jack_set_process_callback(client, process, NULL);
    if (jack_activate(client) != 0)
        return 1;
    printf("recording\n");
    fflush(stdout);
    const long waitsForAStart = 60 * 50; /* a minute of 20 ms steps */
    for (long step = 0; atomic_load(&writtenFrames) < capacityFrames; ++step)
    {
        if (!atomic_load(&sounding) && step >= waitsForAStart)
            break;
        connectNewOutputs(client);
        usleep(20000);
    }
    jack_deactivate(client);
    jack_client_close(client);
    FILE* out = fopen(argv[3], "wb");
    if (out == NULL)
        return 1;
    const size_t frames = atomic_load(&writtenFrames);
    const int ok = fwrite(samples, sizeof(float) * 2, frames, out) == frames;
    return fclose(out) == 0 && ok ? 0 : 1;
}
