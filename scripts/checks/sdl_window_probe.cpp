// Proves that SDL3 opens a Vulkan-capable window on the X11 driver and makes a Vulkan surface for it.
#include <vulkan/vulkan.h>
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>
#include <cstdio>

// The calls depend on each other in order, window first, then instance, then surface, and the
// first failure prints its reason and gives exit code 1.
int main() {
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        std::printf("SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("zeltor check", 320, 240, SDL_WINDOW_VULKAN);
    if (!window) {
        std::printf("SDL_CreateWindow: %s\n", SDL_GetError());
        return 1;
    }
    Uint32 n = 0;
    // The Vulkan window made above has loaded the Vulkan library, which this query needs. The
    // returned array belongs to SDL, so it is passed on and not freed.
    const char* const* ext = SDL_Vulkan_GetInstanceExtensions(&n);
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = n;
    ici.ppEnabledExtensionNames = ext;
    VkInstance instance;
    if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) {
        std::puts("vkCreateInstance with the window's extensions failed");
        return 1;
    }
    VkSurfaceKHR surface;
    if (!SDL_Vulkan_CreateSurface(window, instance, nullptr, &surface)) {
        std::printf("SDL_Vulkan_CreateSurface: %s\n", SDL_GetError());
        return 1;
    }
    std::printf("SDL %d.%d.%d window on video driver %s with a Vulkan surface\n", SDL_MAJOR_VERSION,
                SDL_MINOR_VERSION, SDL_MICRO_VERSION, SDL_GetCurrentVideoDriver());
    // Teardown runs backwards: the surface is a child of the instance and refers to the window, so
    // it goes before both.
    SDL_Vulkan_DestroySurface(instance, surface, nullptr);
    vkDestroyInstance(instance, nullptr);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
