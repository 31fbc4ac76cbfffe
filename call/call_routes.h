#pragma once

class CallCore;
class RequestRouter;

// Adds call control's routes, each declared with the fields it reads, to the router.
void registerCallRoutes(RequestRouter& router, CallCore& core);
