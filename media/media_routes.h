#pragma once

class CallCore;
class CallMedia;
class RequestRouter;

// Adds playback's routes, each declared with the fields it reads, to the router.
void registerMediaRoutes(RequestRouter& router, CallMedia& media, CallCore& core);
